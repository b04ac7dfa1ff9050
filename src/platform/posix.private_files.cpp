#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/posix.descriptor.hpp"
#include "platform/private_files.hpp"

namespace corvane::platform {
namespace {

void fill_random(unsigned char* out, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::getrandom(out, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No random source means no secret can be made; going on with a guessable one is worse.
      std::fputs("system random source unavailable\n", stderr);
      std::abort();
    }
    out += n;
    count -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Status make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path partial;
  for (const auto& piece : dir) {
    partial /= piece;
    if (std::filesystem::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::generic_category().message(errno));
  }
  if (std::filesystem::is_directory(dir, ec)) return {};
  return fail(std::make_error_code(std::errc::not_a_directory).message());
}

std::optional<std::string> read_file_no_follow(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK so that a FIFO planted in place of the file cannot stall start-up.
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may grow after the size was looked at.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool is_own_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

FolderOwner folder_owner(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return FolderOwner::missing;
  if (S_ISLNK(st.st_mode)) return FolderOwner::link;
  if (!S_ISDIR(st.st_mode)) return FolderOwner::not_folder;
  return st.st_uid == ::geteuid() ? FolderOwner::ours : FolderOwner::foreign;
}

bool restrict_modes(const std::filesystem::path& path, unsigned mode) {
  // The change is made on what was opened, so a name swapped in between is never changed.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  const mode_t current = st.st_mode & 07777;
  const mode_t wanted = current & static_cast<mode_t>(mode);
  if (wanted == current) return false;
  return ::fchmod(fd.get(), wanted) == 0;
}

Status make_own_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& piece : dir) {
    partial /= piece;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(std::generic_category().message(errno));
    }
  }
  // A folder of the user's own that others may enter (made by hand, or by an older version) is closed to
  // them rather than refused; a link or a folder of someone else is never used.
  if (folder_owner(dir) == FolderOwner::ours) (void)restrict_modes(dir, 0700);
  if (!is_own_private_dir(dir)) {
    return fail(dir.string() + " is not a folder of this user's alone (a link, another user's, or open to others)");
  }
  return {};
}

Result<bool> create_new_private_file(const std::filesystem::path& file) {
  const Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd && errno == EEXIST) return false;
  if (!fd) return fail(std::generic_category().message(errno));
  return true;
}

namespace {

// `file` opened for `flags`, made 0600 when missing: a regular file of this user's, never a link.
Result<Descriptor> open_own_file(const std::filesystem::path& file, int flags) {
  Descriptor fd(::open(file.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fail(std::generic_category().message(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(std::generic_category().message(EPERM));
  }
  return fd;
}

}  // namespace

Result<std::uint64_t> append_private_file(const std::filesystem::path& file, std::string_view bytes) {
  auto opened = open_own_file(file, O_WRONLY | O_APPEND);
  if (!opened) return std::move(opened).error();
  const Descriptor fd = std::move(*opened);
  ssize_t n;
  while ((n = ::write(fd.get(), bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  if (n < 0) return fail(std::generic_category().message(errno));
  // A short write (a full disk) leaves a record without its end, which readers skip.
  if (static_cast<std::size_t>(n) != bytes.size()) return fail(std::generic_category().message(ENOSPC));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::generic_category().message(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::unique_ptr<FileHandle>> lock_private_file(const std::filesystem::path& file, LockWait wait) {
  auto opened = open_own_file(file, O_RDONLY);
  if (!opened) return std::move(opened).error();
  auto held = std::make_unique<FileHandle>(opened->release());
  while (::flock(held->native(), wait == LockWait::wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<FileHandle>();
    if (errno != EINTR) return fail(std::generic_category().message(errno));
  }
  return held;
}

std::string user_id_text() { return std::to_string(::geteuid()); }

std::string random_hex(std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string bytes(count, '\0');
  fill_random(reinterpret_cast<unsigned char*>(bytes.data()), count);
  std::string out;
  out.reserve(count * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace corvane::platform
