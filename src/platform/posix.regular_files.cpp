#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_files.hpp"

namespace corvane::platform {
namespace {

// An input stream that owns its descriptor's buffer.
class FdStream : public std::istream {
 public:
  explicit FdStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in, 64 * 1024) { rdbuf(&buffer_); }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;  // closes the descriptor
};

}  // namespace

std::optional<OpenedFile> open_regular_file(const std::filesystem::path& file) {
  // O_NONBLOCK so that a FIFO under the name cannot hold the open; it is refused below anyway.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{std::make_shared<FdStream>(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace corvane::platform
