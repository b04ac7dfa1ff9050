// The staged-file writer: its registry of live writes and the exit that ends them, the staging-folder hook,
// the private folder per target folder, the three ways of staging, publishing, flushing and copying. What
// a writer leaves when it never finishes is posix.staged_leftovers.cpp's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"
#include "platform/posix.folder_removal.hpp"
#include "platform/posix.staged_names.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// A private folder beside the target's folder's staged files, shared by all that this process stages
// there at once, and removed when the last of them has gone.
struct Box {
  Descriptor parent;  // the target's folder, as opened by the writer that made the box
  Descriptor fd;      // the box, locked
  FolderIdentity identity;
  fs::path folder;        // the parent's path as reported
  bool reported = false;  // to the staging-folder hook
  std::atomic<bool> removed{false};
  std::mutex subfolders_mutex;
  std::uint64_t subfolders = 0;  // made so far, for unique names

  Box() = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box();
  // Empties and removes the box, once.
  void remove();
};

}  // namespace

enum class StagedMode {
  renamed,   // written in a private folder, renamed into the target's folder when whole
  in_place,  // written at the target's own name; a lock file beside it shows it is still being written
};

// Renamed: the file is `name` in the held folder dir() (the box, or `sub` inside it when the name was
// taken in the box), and `lock` is empty. In place: `path` is the target itself and `lock` the file whose
// lock shows that the target is still being written.
struct StagedFile::State {
  StagedMode mode = StagedMode::renamed;
  Descriptor fd;             // the file as made: the program's own writes go here
  Descriptor target_dir;     // renamed: the target's folder as opened when the file was made
  std::shared_ptr<Box> box;  // renamed
  Descriptor sub;            // renamed: a folder of the file's own in the box, or none
  std::string sub_name;
  Descriptor lock_fd;  // in place: the lock file, locked
  fs::path target;
  fs::path path;
  fs::path lock;
  std::string name;
  bool gone = false;  // removed (at exit, or after a failure): nothing is left to put in place

  int dir() const { return sub ? sub.get() : box->fd.get(); }
};

namespace {

constexpr std::size_t kCopyChunk = 128 * 1024;

std::atomic<StagedPublishHook> publish_hook{nullptr};

// The staged files this process has made and not yet published or removed.
struct Registry {
  std::mutex mutex;
  std::unordered_set<StagedFile::State*> live;
  bool closing = false;  // exit: nothing more is created or published
  // Writers that have left `live` and are still removing their files (and perhaps their box): the exit
  // waits for them, or a process that ends meanwhile leaves an emptied private folder behind.
  std::size_t finishing = 0;
  std::condition_variable finished;
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: a command may still run at exit
  return *r;
}

// How long the exit waits for writers still removing their files.
constexpr std::chrono::seconds kFinishingWait{1};

void finished_leaving() {
  std::lock_guard guard(registry().mutex);
  if (--registry().finishing == 0) registry().finished.notify_all();
}

std::atomic<StagingFolderHook> staging_hook{nullptr};
thread_local bool in_staging_hook = false;

// The boxes of this process by the target folder they are in; a folder whose box is being made and
// reported is in `making`, and its other writers wait for it.
struct BoxKey {
  dev_t device;
  ino_t inode;
  auto operator<=>(const BoxKey&) const = default;
};
struct Boxes {
  std::mutex mutex;
  std::condition_variable made;
  std::map<BoxKey, std::weak_ptr<Box>> by_folder;
  std::set<BoxKey> making;
};
Boxes& boxes() {
  static auto* b = new Boxes;  // never destroyed, as the registry
  return *b;
}

Error system_error(int err) { return fail(std::generic_category().message(err)); }
Error closing_error() { return system_error(ECANCELED); }

fs::path folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

mode_t mode_for(FileAccess access) { return access == FileAccess::user_only ? 0600 : 0666; }

// A new file of that kind under a fresh name in `folder`, locked; its path and descriptor.
Result<std::pair<fs::path, Descriptor>> create_locked(const fs::path& folder, std::string_view suffix, mode_t mode) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    fs::path file = folder / new_staged_name(suffix);
    Descriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      err = errno;
      continue;
    }
    // Nobody else can hold a file made this instant: the lock is ours at once.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    return std::pair{std::move(file), std::move(fd)};
  }
  return system_error(err);
}

// A new private folder in the folder open as `dir`, locked: its name and descriptor.
Result<std::pair<std::string, Descriptor>> make_private_folder(int dir) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    std::string name = new_staged_name("");
    if (::mkdirat(dir, name.c_str(), 0700) != 0) {
      err = errno;
      continue;
    }
    // Opened by the name just made: another user may have moved ours away and put theirs there already,
    // which the owner check tells.
    Descriptor box(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (box && ::fstat(box.get(), &st) == 0 && is_private_folder(st)) {
      ::flock(box.get(), LOCK_EX | LOCK_NB);
      return std::pair{std::move(name), std::move(box)};
    }
    err = box ? EEXIST : errno;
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
Status flush_file(const StagedFile::State& s) {
  const Descriptor fd(s.mode == StagedMode::renamed
                          ? ::openat(s.dir(), s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                          : ::open(s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return system_error(errno);
  return ::fsync(fd.get()) == 0 ? Status{} : system_error(errno);
}

// The file's own folder in the box, with what a child left beside the file.
void remove_subfolder(StagedFile::State& s) {
  if (!s.sub) return;
  (void)remove_private_folder(s.box->fd.get(), s.sub_name, s.sub.get());
}

void remove_files(StagedFile::State& s) {
  if (s.gone) return;
  s.gone = true;
  switch (s.mode) {
    case StagedMode::renamed:
      if (s.sub)
        remove_subfolder(s);
      else
        remove_entry(s.box->fd.get(), s.name.c_str(), kPrivateFolderDepth);
      return;
    case StagedMode::in_place:
      if (!s.path.empty()) ::unlink(s.path.c_str());
      if (!s.lock.empty()) ::unlink(s.lock.c_str());
      return;
  }
}

// The box goes with its last file.
void close_all(StagedFile::State& s) {
  s.fd.reset();
  s.sub.reset();
  s.target_dir.reset();
  s.lock_fd.reset();
  s.box.reset();
}

// A staged write the hook makes itself is not reported.
void report(const Box& box, PrivateFolderEvent event) {
  const StagingFolderHook hook = staging_hook.load();
  if (!box.reported || hook == nullptr) return;
  const bool outer = std::exchange(in_staging_hook, true);
  hook(box.folder, box.identity, event);
  in_staging_hook = outer;
}

// A new box in the folder open as `parent`, reported when `report_it`.
Result<std::shared_ptr<Box>> make_box(int parent, const fs::path& folder, bool report_it) {
  auto made = make_private_folder(parent);
  if (!made) return std::move(made).error();
  auto box = std::make_shared<Box>();
  box->fd = std::move(made->second);
  box->parent.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  auto identity = box->parent ? identity_of(box->fd.get(), made->first) : std::nullopt;
  if (!identity) {
    const int err = errno;
    box->removed = true;
    (void)remove_private_folder(parent, made->first, box->fd.get());
    return system_error(err);
  }
  box->identity = std::move(*identity);
  if (report_it && staging_hook.load() != nullptr) {
    std::error_code ec;
    box->folder = fs::absolute(folder, ec).lexically_normal();
    box->reported = !ec;
    report(*box, PrivateFolderEvent::made);
  }
  return box;
}

// This process's box in the folder open as `parent`: the one its other staged files there are in, or a
// new one, reported before it is used. A staged write of the hook's own gets a box of its own, unreported:
// the hook may be waited on by a writer into that very folder.
Result<std::shared_ptr<Box>> box_in(int parent, const fs::path& folder) {
  if (in_staging_hook) return make_box(parent, folder, false);
  struct stat st {};
  if (::fstat(parent, &st) != 0) return system_error(errno);
  const BoxKey key{st.st_dev, st.st_ino};
  Boxes& b = boxes();
  std::unique_lock lock(b.mutex);
  for (;;) {
    if (auto found = b.by_folder.find(key); found != b.by_folder.end()) {
      if (auto box = found->second.lock(); box && !box->removed.load()) return box;
    }
    if (!b.making.contains(key)) break;
    b.made.wait(lock);
  }
  b.making.insert(key);
  lock.unlock();
  auto box = make_box(parent, folder, true);
  lock.lock();
  b.making.erase(key);
  if (box) {
    std::erase_if(b.by_folder, [](const auto& entry) { return entry.second.expired(); });
    b.by_folder[key] = *box;
  }
  b.made.notify_all();
  return box;
}

// The staged file `name`, made in the box, or in a new folder of its own there when the name is taken or
// `own_folder` asks for one (a child that writes files beside it must meet no other writer's).
Status place_file(StagedFile::State& s, mode_t mode, bool own_folder) {
  constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!own_folder) {
    s.fd.reset(::openat(s.box->fd.get(), s.name.c_str(), flags, mode));
    if (s.fd) return {};
    if (errno != EEXIST) return system_error(errno);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    {
      std::lock_guard guard(s.box->subfolders_mutex);
      s.sub_name = std::to_string(++s.box->subfolders);
    }
    if (::mkdirat(s.box->fd.get(), s.sub_name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // a child's file of that name
      return system_error(errno);
    }
    s.sub.reset(::openat(s.box->fd.get(), s.sub_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!s.sub) return system_error(errno);
    s.fd.reset(::openat(s.sub.get(), s.name.c_str(), flags, mode));
    return s.fd ? Status{} : system_error(errno);
  }
  return system_error(EEXIST);
}

// Takes the new state into the registry, unless the program is exiting.
Result<StagedFile::State*> enlist(StagedFile::State& s) {
  {
    std::lock_guard guard(registry().mutex);
    if (!registry().closing) {
      registry().live.insert(&s);
      return &s;
    }
  }
  remove_files(s);
  return closing_error();
}

Box::~Box() { remove(); }

void Box::remove() {
  if (removed.exchange(true) || !fd || !parent) return;
  (void)remove_private_folder(parent.get(), identity.name, fd.get());
  report(*this, PrivateFolderEvent::removed);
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

namespace {

// The folder a target by path lies in, walked to; a path that names no file in it is refused first.
Result<HeldFolder> walk_to_target_folder(const fs::path& target) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return system_error(EISDIR);
  return walk_to_folder(folder_of(target));
}

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& target, FileAccess access) {
  auto folder = walk_to_target_folder(target);
  if (!folder) return std::move(folder).error();
  auto created = create(*folder, target.filename(), access);
  if (created) created->state_->target = target;
  return created;
}

Result<StagedFile> StagedFile::create(const HeldFolder& folder, const fs::path& name, FileAccess access) {
  return create_staged(folder, name, mode_for(access), false);
}

Result<StagedFile> StagedFile::create_staged(const HeldFolder& folder, const fs::path& name, unsigned mode,
                                             bool own_folder) {
  if (!is_entry_name(name.native())) return system_error(EISDIR);
  auto state = std::make_unique<State>();
  State& s = *state;
  s.target = folder.path() / name;
  s.name = name.native();
  // Opened once: the finished file is renamed into this folder, whatever is done to its name meanwhile.
  s.target_dir.reset(::openat(folder.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s.target_dir) return system_error(errno);
  auto box = box_in(s.target_dir.get(), folder.path());
  if (!box) return std::move(box).error();
  s.box = std::move(*box);
  if (auto placed = place_file(s, static_cast<mode_t>(mode), own_folder); !placed) {
    remove_subfolder(s);
    return std::move(placed).error();
  }
  s.path = held_path(s.dir()) / name;
  auto enlisted = enlist(s);
  if (!enlisted) return std::move(enlisted).error();
  return StagedFile(std::move(state));
}

Result<StagedFile> StagedFile::create_from(const HeldFolder& folder, const fs::path& name, const FileHandle& content) {
  auto created = create_staged(folder, name, 0600, true);
  if (!created) return created;
  State& s = *created->state_;
  // The empty file gives way to a second name of the content's file, which nothing may then write to.
  s.fd.reset();
  ::unlinkat(s.dir(), s.name.c_str(), 0);
  const std::string held = "/proc/self/fd/" + std::to_string(content.native());
  if (::linkat(AT_FDCWD, held.c_str(), s.dir(), s.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return created;
  // No second name of the file itself (a file of another user's: fs.protected_hardlinks; another mount):
  // a link of the user's to the file held open, which a reader of this user's follows for as long as it is
  // held. Never a copy: its size would be whoever owns the file's choice, and its cost ours.
  if (::symlinkat(held_path(content.native()).c_str(), s.dir(), s.name.c_str()) == 0) return created;
  return system_error(errno);
}

Result<std::optional<StagedFile>> StagedFile::create_in_place(const fs::path& target, FileAccess access) {
  // The target first: a lock naming a file that is not ours would have start-up remove that file.
  Descriptor fd(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(access)));
  if (!fd && errno == EEXIST) return std::optional<StagedFile>();
  if (!fd) return system_error(errno);
  auto state = std::make_unique<State>();
  State& s = *state;
  s.mode = StagedMode::in_place;
  s.fd = std::move(fd);
  s.target = target;
  s.path = target;
  auto lock = create_locked(folder_of(target), kLockSuffix, 0600);
  if (!lock) {
    remove_files(s);
    return std::move(lock).error();
  }
  s.lock = std::move(lock->first);
  s.lock_fd = std::move(lock->second);
  if (auto named = write_all(s.lock_fd.get(), target.filename().native()); !named) {
    remove_files(s);
    return std::move(named).error();
  }
  auto enlisted = enlist(s);
  if (!enlisted) return std::move(enlisted).error();
  return std::optional<StagedFile>(StagedFile(std::move(state)));
}

const fs::path& StagedFile::path() const { return state_->path; }
const fs::path& StagedFile::target() const { return state_->target; }

Result<HeldFolder> StagedFile::folder() const {
  if (!state_ || state_->gone || state_->mode != StagedMode::renamed) return system_error(EBADF);
  Descriptor dir(::fcntl(state_->dir(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return system_error(errno);
  // The program's own private folder, made and held here: nobody else names anything in it, wherever it lies.
  return HeldFolder(dir.release(), state_->path.parent_path(), false);
}

Status StagedFile::write(std::string_view bytes) { return write_all(state_ ? state_->fd.get() : -1, bytes); }

Status StagedFile::reset() {
  if (!state_ || !state_->fd) return system_error(EBADF);
  if (::ftruncate(state_->fd.get(), 0) != 0) return system_error(errno);
  if (::lseek(state_->fd.get(), 0, SEEK_SET) < 0) return system_error(errno);
  return {};
}

Result<std::uint64_t> StagedFile::size() const {
  if (!state_ || state_->gone) return system_error(ENOENT);
  const State& s = *state_;
  struct stat st {};
  const int looked = s.mode == StagedMode::renamed ? ::fstatat(s.dir(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                                   : ::lstat(s.path.c_str(), &st);
  if (looked != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return static_cast<std::uint64_t>(st.st_size);
}

void StagedFile::begin_flush() {
  if (state_ && state_->fd) ::sync_file_range(state_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status StagedFile::publish(Flush flush) {
  if (!state_ || state_->gone) return system_error(EBADF);
  State& s = *state_;
  // A child given the path may have left anything there: only a regular file is put in place.
  Status done;
  if (auto written = size(); !written) done = std::move(written).error();
  if (done && flush == Flush::each) done = flush_file(s);
  if (done) {
    if (auto hook = publish_hook.load()) hook(s.path);
  }
  // Under the registry's lock, so that nothing is put in place once the program has begun to exit. The
  // writer's lock is held until the file is in place.
  std::unique_lock guard(registry().mutex);
  if (done && registry().closing) done = closing_error();
  if (done && s.mode == StagedMode::renamed &&
      ::renameat(s.dir(), s.name.c_str(), s.target_dir.get(), s.target.filename().c_str()) != 0) {
    done = system_error(errno);
  }
  const bool mine = registry().live.erase(&s) != 0;
  if (mine) ++registry().finishing;
  guard.unlock();
  // Once out of the registry, nothing but this call touches the files.
  if (mine && !done) remove_files(s);
  if (mine && done) {
    // Written in place: with its lock gone the file is a finished one. Renamed out: the file's own folder
    // is left with at most what a child wrote beside the file; the box goes with its last file.
    if (s.mode == StagedMode::renamed) remove_subfolder(s);
    if (!s.lock.empty()) ::unlink(s.lock.c_str());
    s.gone = true;
  }
  // The rename itself must reach the disk for the new content to survive a power cut.
  if (done && flush == Flush::each) {
    if (s.mode == StagedMode::renamed)
      ::fsync(s.target_dir.get());
    else
      flush_folder(folder_of(s.target));
  }
  close_all(s);
  if (mine) finished_leaving();
  return done;
}

Status StagedFile::publish_beside(const std::string& name, Flush flush) {
  if (!state_ || state_->gone) return system_error(EBADF);
  State& s = *state_;
  if (s.mode != StagedMode::renamed || !is_entry_name(name)) return system_error(EINVAL);
  if (name != s.name) {
    ::unlinkat(s.dir(), s.name.c_str(), 0);
    s.fd.reset();
    s.name = name;
    s.target = s.target.parent_path() / name;
  }
  return publish(flush);
}

void StagedFile::discard() {
  if (!state_) return;
  State& s = *state_;
  bool mine = false;
  {
    std::lock_guard guard(registry().mutex);
    mine = registry().live.erase(&s) != 0;
    if (mine) ++registry().finishing;
  }
  if (mine) remove_files(s);
  close_all(s);
  if (mine) finished_leaving();
}

Status flush_together(const std::vector<StagedFile>& files) {
  for (const StagedFile& file : files) {
    const StagedFile::State* s = file.state_.get();
    if (s == nullptr || !s->fd) continue;
    // One flush of the file system holding them all costs one journal commit instead of one per file.
    if (::syncfs(s->fd.get()) != 0) return system_error(errno);
    return {};
  }
  return {};
}

void flush_folder(const fs::path& folder) {
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

void flush_folder(const HeldFolder& folder) {
  const Descriptor dir(::openat(folder.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

Status write_file_atomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  auto folder = walk_to_target_folder(file);
  if (!folder) return std::move(folder).error();
  return write_file_atomic(*folder, file.filename(), bytes, access);
}

Status write_file_atomic(const HeldFolder& folder, const fs::path& name, std::string_view bytes, FileAccess access) {
  auto out = StagedFile::create(folder, name, access);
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

void remove_unpublished_staged_files() {
  std::vector<std::shared_ptr<Box>> boxes;
  {
    std::lock_guard guard(registry().mutex);
    registry().closing = true;
    for (StagedFile::State* s : registry().live) {
      remove_files(*s);
      if (s->box) boxes.push_back(s->box);
    }
    registry().live.clear();
  }
  // Outside the registry's lock: the hook that hears of a removal may write a file itself.
  for (const auto& box : boxes) box->remove();
  std::unique_lock guard(registry().mutex);
  registry().finished.wait_for(guard, kFinishingWait, [] { return registry().finishing == 0; });
}

void set_staging_folder_hook(StagingFolderHook hook) { staging_hook.store(hook); }

void set_staged_publish_hook(StagedPublishHook hook) { publish_hook.store(hook); }

}  // namespace corvane::platform
