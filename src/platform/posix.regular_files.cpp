#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/posix.descriptor.hpp"
#include "platform/regular_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

// The handle keeps a plain number, as its neutral header names no system type; closing it is Descriptor's.
FileHandle::~FileHandle() { Descriptor{native_}; }

// Our own pid, not "self": the name is resolved by the child.
std::filesystem::path held_path(int native) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(native);
}

namespace {

// An input stream that owns its descriptor's buffer.
class FdStream : public std::istream {
 public:
  explicit FdStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in, 64 * 1024) { rdbuf(&buffer_); }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;  // closes the descriptor
};

std::uint64_t mtime_ns(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// The kernel's own name for the open file: links and ".." already resolved, and not fooled by a name
// changed after the open. Without /proc, the name resolved now is the best there is.
std::filesystem::path location_of(int fd, const std::filesystem::path& named) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && target.is_absolute()) return target;
  target = std::filesystem::canonical(named, ec);
  return ec ? std::filesystem::path() : target;
}

// The file open as `handle` (without waiting: a FIFO is refused below anyway), checked.
Result<OpenedFile> check_opened(std::shared_ptr<const FileHandle> handle, const std::filesystem::path& file,
                                bool single_name) {
  const int fd = handle->native();
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0 || !S_ISREG(st.st_mode) || (single_name && st.st_nlink > 1)) {
    // A FIFO, a device or a socket (or, where one name was asked for, a file with a second one): the
    // system has no text of its own for "not a regular file".
    return fail(err != 0 ? std::generic_category().message(err) : std::string("not a regular file"));
  }
  int open_flags = ::fcntl(fd, F_GETFL);
  if (open_flags >= 0) ::fcntl(fd, F_SETFL, open_flags & ~O_NONBLOCK);
  // The stream owns a descriptor of its own (sharing the reading position), so that it and the handle
  // can each be let go first.
  Descriptor stream_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!stream_fd) return fail(std::generic_category().message(errno));
  OpenedFile opened;
  opened.stream = std::make_shared<FdStream>(stream_fd.release());
  opened.size = static_cast<std::uint64_t>(st.st_size);
  opened.mtime_ns = mtime_ns(st);
  opened.location = location_of(fd, file);
  opened.handle = std::move(handle);
  return opened;
}

}  // namespace

std::optional<OpenedFile> open_regular_file(const HeldFolder& folder, const std::string& name) {
  if (!is_entry_name(name)) return std::nullopt;
  Descriptor fd(::openat(folder.native(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  auto opened = check_opened(std::make_shared<const FileHandle>(fd.release()), folder.path() / name, true);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

Result<OpenedFile> open_file_for_reading(const std::filesystem::path& file) {
  // The system would read the name only up to a NUL, and so open another file than the one named.
  if (file.native().find('\0') != std::string::npos) return fail(std::generic_category().message(ENOENT));
  // O_NONBLOCK so that a FIFO under the name cannot hold the open.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(std::generic_category().message(errno));
  return check_opened(std::make_shared<const FileHandle>(fd.release()), file, false);
}

Result<OpenedFile> open_walked_file(const std::filesystem::path& file) {
  auto walked = walk_to_file(file);
  if (!walked) return std::move(walked).error();
  auto opened = check_opened(std::move(walked->file), file, false);
  if (!opened) return opened;
  opened->folder = std::make_shared<const HeldFolder>(std::move(walked->folder));
  opened->name = std::move(walked->name);
  return opened;
}

}  // namespace corvane::platform
