#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/private_files.hpp"
#include "platform/staged_files.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

// Rename mode: `path` is the staged file and `lock` is empty. In place: `path` is the target itself and
// `lock` the file whose lock shows that the target is still being written.
struct StagedFile::State {
  int fd = -1;       // the staged file, locked (rename mode), or the target (in place)
  int lock_fd = -1;  // in place: the lock file, locked
  fs::path target;
  fs::path path;
  fs::path lock;
};

namespace {

// ".corvane-" + 16 hex digits, then nothing, an extension of the target's ("." and 1-8 letters or
// digits), or kLockSuffix for the lock of a file written in place.
constexpr std::string_view kPrefix = ".corvane-";
constexpr std::size_t kRandomBytes = 8;
constexpr std::size_t kMaxExtension = 8;
constexpr std::string_view kLockSuffix = ".in-place";
constexpr std::size_t kCopyChunk = 128 * 1024;

enum class NameKind { other, staged, lock };

std::atomic<StagedPublishHook> publish_hook{nullptr};

// The staged files this process has made and not yet published or removed.
struct Registry {
  std::mutex mutex;
  std::unordered_set<StagedFile::State*> live;
  bool closing = false;  // exit: nothing more is created or published
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: a command may still run at exit
  return *r;
}

Error system_error(int err) { return fail(std::generic_category().message(err)); }
Error closing_error() { return system_error(ECANCELED); }

fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool valid_extension(std::string_view extension) {
  return extension.size() >= 2 && extension.size() <= kMaxExtension + 1 && extension.front() == '.' &&
         std::all_of(extension.begin() + 1, extension.end(), is_alnum);
}

NameKind name_kind(std::string_view name) {
  constexpr std::size_t hex = 2 * kRandomBytes;
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + hex) return NameKind::other;
  name.remove_prefix(kPrefix.size());
  if (!std::all_of(name.begin(), name.begin() + hex,
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return NameKind::other;
  }
  name.remove_prefix(hex);
  if (name.empty() || valid_extension(name)) return NameKind::staged;
  return name == kLockSuffix ? NameKind::lock : NameKind::other;
}

std::string staged_name(std::string_view suffix) {
  return std::string(kPrefix) + random_hex(kRandomBytes) + std::string(suffix);
}

mode_t mode_for(FileAccess access) { return access == FileAccess::user_only ? 0600 : 0666; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

// A new file of that kind under a fresh name in `folder`, locked; its path and descriptor.
Result<std::pair<fs::path, int>> create_locked(const fs::path& folder, std::string_view suffix, mode_t mode) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    fs::path file = folder / staged_name(suffix);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // Nobody else can hold a file made this instant: the lock is ours at once.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return std::pair{std::move(file), fd};
  }
  return system_error(err);
}

Status write_all(int fd, std::string_view bytes) {
  if (fd < 0) return system_error(EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) return system_error(EIO);  // a write that takes nothing would loop for ever
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A child writes by name and may have put another file there: what is flushed is what the name holds.
Status flush_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err == 0 ? Status{} : system_error(err);
}

void remove_files(StagedFile::State& s) {
  if (!s.path.empty()) ::unlink(s.path.c_str());
  if (!s.lock.empty()) ::unlink(s.lock.c_str());
  s.path.clear();
  s.lock.clear();
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedFile::StagedFile(StagedFile&& other) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}
StagedFile::~StagedFile() { discard(); }

Result<StagedFile> StagedFile::create(const fs::path& target, FileAccess access, StagedName name) {
  std::string suffix;
  if (name == StagedName::with_extension) {
    std::string extension = target.extension().string();
    if (valid_extension(extension)) suffix = std::move(extension);
  }
  auto made = create_locked(folder_of(target), suffix, mode_for(access));
  if (!made) return std::move(made).error();
  auto state = std::make_unique<State>();
  state->fd = made->second;
  state->target = target;
  state->path = std::move(made->first);
  {
    std::lock_guard lock(registry().mutex);
    if (!registry().closing) {
      registry().live.insert(state.get());
      return StagedFile(std::move(state));
    }
  }
  ::unlink(state->path.c_str());
  close_fd(state->fd);
  return closing_error();
}

Result<std::optional<StagedFile>> StagedFile::create_in_place(const fs::path& target, FileAccess access) {
  // The target first: a lock naming a file that is not ours would have start-up remove that file.
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(access));
  if (fd < 0 && errno == EEXIST) return std::optional<StagedFile>();
  if (fd < 0) return system_error(errno);
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->target = target;
  state->path = target;
  auto lock = create_locked(folder_of(target), kLockSuffix, 0600);
  if (!lock) {
    remove_files(*state);
    close_fd(state->fd);
    return std::move(lock).error();
  }
  state->lock = std::move(lock->first);
  state->lock_fd = lock->second;
  if (auto named = write_all(state->lock_fd, target.filename().native()); !named) {
    remove_files(*state);
    close_fd(state->fd);
    close_fd(state->lock_fd);
    return std::move(named).error();
  }
  {
    std::lock_guard guard(registry().mutex);
    if (!registry().closing) {
      registry().live.insert(state.get());
      return std::optional<StagedFile>(StagedFile(std::move(state)));
    }
  }
  remove_files(*state);
  close_fd(state->fd);
  close_fd(state->lock_fd);
  return closing_error();
}

const fs::path& StagedFile::path() const { return state_->path; }
const fs::path& StagedFile::target() const { return state_->target; }

Status StagedFile::write(std::string_view bytes) { return write_all(state_ ? state_->fd : -1, bytes); }

Status StagedFile::reset() {
  if (!state_ || state_->fd < 0) return system_error(EBADF);
  if (::ftruncate(state_->fd, 0) != 0) return system_error(errno);
  if (::lseek(state_->fd, 0, SEEK_SET) < 0) return system_error(errno);
  return {};
}

Result<std::uint64_t> StagedFile::size() const {
  if (!state_ || state_->path.empty()) return system_error(ENOENT);
  struct stat st {};
  if (::lstat(state_->path.c_str(), &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return static_cast<std::uint64_t>(st.st_size);
}

void StagedFile::begin_flush() {
  if (state_ && state_->fd >= 0) ::sync_file_range(state_->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status StagedFile::publish(Flush flush) {
  if (!state_ || state_->path.empty()) return system_error(EBADF);
  State& s = *state_;
  // A child given the path may have left anything there: only a regular file is put in place.
  Status done;
  if (auto written = size(); !written) done = std::move(written).error();
  if (done && flush == Flush::each) done = flush_file(s.path);
  if (done) {
    if (auto hook = publish_hook.load()) hook(s.path);
  }
  // Under the registry's lock, so that nothing is put in place once the program has begun to exit. The
  // writer's lock is held until the file is in place.
  std::unique_lock guard(registry().mutex);
  if (done && registry().closing) done = closing_error();
  if (done && s.lock.empty() && ::rename(s.path.c_str(), s.target.c_str()) != 0) done = system_error(errno);
  registry().live.erase(&s);
  if (!done) remove_files(s);
  // Written in place: with its lock gone the file is a finished one.
  if (done && !s.lock.empty()) ::unlink(s.lock.c_str());
  guard.unlock();
  close_fd(s.fd);
  close_fd(s.lock_fd);
  if (!done) return done;
  s.path.clear();
  s.lock.clear();
  // The rename itself must reach the disk for the new content to survive a power cut.
  if (flush == Flush::each) flush_folder(folder_of(s.target));
  return {};
}

void StagedFile::discard() {
  if (!state_) return;
  State& s = *state_;
  {
    std::lock_guard guard(registry().mutex);
    if (registry().live.erase(&s) != 0) remove_files(s);
  }
  close_fd(s.fd);
  close_fd(s.lock_fd);
}

Status flush_together(const std::vector<StagedFile>& files) {
  for (const StagedFile& file : files) {
    const StagedFile::State* s = file.state_.get();
    if (s == nullptr || s->fd < 0) continue;
    // One flush of the file system holding them all costs one journal commit instead of one per file.
    if (::syncfs(s->fd) != 0) return system_error(errno);
    return {};
  }
  return {};
}

void flush_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

Status write_file_atomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  auto out = StagedFile::create(file, access);
  if (!out) return std::move(out).error();
  if (auto written = out->write(bytes); !written) return written;
  return out->publish();
}

Result<std::uint64_t, CopyFailure> copy_into(StagedFile& out, std::istream& source, std::uint64_t most) {
  std::string chunk(kCopyChunk, '\0');
  std::uint64_t copied = 0;
  while (source && copied <= most) {
    // The last read asks for one byte past `most`, so that a larger source shows.
    const std::uint64_t left = most - copied;
    const std::size_t wanted = left < chunk.size() ? static_cast<std::size_t>(left) + 1 : chunk.size();
    source.read(chunk.data(), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::size_t>(source.gcount());
    if (source.bad()) break;
    if (got == 0) break;
    if (auto written = out.write(std::string_view(chunk.data(), got)); !written) {
      return CopyFailure{CopyFailure::Step::write, written.error().message};
    }
    copied += got;
  }
  if (source.bad()) return CopyFailure{CopyFailure::Step::read, std::generic_category().message(EIO)};
  return copied;
}

Result<std::uint64_t, CopyFailure> copy_file_atomic(std::istream& source, const fs::path& target, FileAccess access) {
  auto out = StagedFile::create(target, access);
  if (!out) return CopyFailure{CopyFailure::Step::write, out.error().message};
  auto copied = copy_into(*out, source);
  if (!copied) return copied;
  if (auto published = out->publish(); !published) {
    return CopyFailure{CopyFailure::Step::write, published.error().message};
  }
  return copied;
}

bool is_staged_file_name(std::string_view name) { return name_kind(name) != NameKind::other; }

std::size_t remove_leftover_staged_files(const fs::path& folder, std::chrono::seconds quiet) {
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
    const NameKind kind = name_kind(entry->d_name);
    if (kind == NameKind::other) continue;
    // O_NONBLOCK: a FIFO under such a name must not hold the sweep.
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool leftover = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && modified(st) <= newest &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (leftover && kind == NameKind::lock) {
      // The lock names the file written in place beside it.
      char name[256];
      const ssize_t n = ::pread(fd, name, sizeof name, 0);
      const std::string_view written(name, n > 0 ? static_cast<std::size_t>(n) : 0);
      struct stat target {};
      if (!written.empty() && written.size() < sizeof name && written.find('/') == std::string_view::npos &&
          written.find('\0') == std::string_view::npos && written != "." && written != "..") {
        const std::string target_name(written);
        if (::fstatat(dir, target_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
            target.st_uid == me) {
          ::unlinkat(dir, target_name.c_str(), 0);
        }
      }
    }
    if (leftover && ::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(listing);  // closes `dir` too
  return removed;
}

void remove_unpublished_staged_files() {
  std::lock_guard guard(registry().mutex);
  registry().closing = true;
  for (StagedFile::State* s : registry().live) remove_files(*s);
  registry().live.clear();
}

void set_staged_publish_hook(StagedPublishHook hook) { publish_hook.store(hook); }

}  // namespace corvane::platform
