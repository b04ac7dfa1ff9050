#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/atomic_files.hpp"
#include "platform/private_files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<AtomicWriteHook> write_hook{nullptr};

// Temporary names: "." + target + "." + 16 lower-case hex digits + ".tmp".
constexpr std::size_t kTemporaryRandomBytes = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";

Error system_error(int err) { return fail(std::generic_category().message(err)); }

fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

AtomicFile::AtomicFile(int fd, fs::path target, fs::path temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

Result<AtomicFile> AtomicFile::create(const fs::path& target, FileAccess access) {
  const fs::path folder = folder_of(target);
  const mode_t mode = access == FileAccess::user_only ? 0600 : 0666;
  int err = EEXIST;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Appended piece by piece: in optimised builds GCC 12 takes the inlined `"." + std::string&&` for an
    // overlapping copy and warns (-Wrestrict) where nothing overlaps.
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += random_hex(kTemporaryRandomBytes);
    name += kTemporarySuffix;
    fs::path temporary = folder / name;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return AtomicFile(fd, target, std::move(temporary));
    err = errno;
    if (err != EEXIST) break;
  }
  return system_error(err);
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return system_error(EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) return system_error(EIO);  // a write that takes nothing would loop for ever
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status AtomicFile::commit() {
  if (fd_ < 0) return system_error(EBADF);
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  // close(2) can report a failed write-back; it counts like any other write error.
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (auto hook = write_hook.load()) hook(temporary_);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
  }
  if (err != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return system_error(err);
  }
  temporary_.clear();
  // The rename itself must reach the disk for the new content to survive a power cut.
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Status write_file_atomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  auto out = AtomicFile::create(file, access);
  if (!out) return std::move(out).error();
  if (auto written = out->write(bytes); !written) return written;
  return out->commit();
}

std::optional<std::string_view> atomic_temporary_target(std::string_view name) {
  constexpr std::size_t hex = 2 * kTemporaryRandomBytes;
  // "." + at least one byte of target + "." + hex + ".tmp"
  if (name.size() < 3 + hex + kTemporarySuffix.size() || name.front() != '.' || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  name.remove_suffix(kTemporarySuffix.size());
  std::string_view random = name.substr(name.size() - hex);
  if (!std::all_of(random.begin(), random.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  name.remove_suffix(hex);
  if (name.back() != '.') return std::nullopt;
  name.remove_suffix(1);
  name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::size_t remove_leftover_temporaries(const fs::path& folder, const std::function<bool(std::string_view)>& ours,
                                        std::chrono::seconds quiet) {
  // Everything below happens relative to the opened folder, so a folder swapped for a link meanwhile is
  // never searched.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return 0;
  }
  const auto newest = std::chrono::system_clock::now() - quiet;
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    auto target = atomic_temporary_target(name);
    if (!target || !ours(*target)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > newest) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes `dir` too
  return removed;
}

void set_atomic_write_hook(AtomicWriteHook hook) { write_hook.store(hook); }

}  // namespace corvane::platform
