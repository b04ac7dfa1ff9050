#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/folder_identity.hpp"
#include "platform/paths.hpp"
#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"
#include "platform/posix.folder_removal.hpp"
#include "platform/private_files.hpp"
#include "platform/work_folders.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunPrefix = "corvane-run-";
constexpr std::size_t kRunRandomBytes = 8;
// A file in every run folder holding that folder's identity: only the program puts it there, and a
// folder of the user's renamed to a run folder's name by someone else does not hold it.
constexpr const char* kRunMark = ".corvane-run";
// More than a mark of ours is long.
constexpr std::size_t kMaxMarkBytes = 256;

// A folder made for this run: its name in the temp folder, both held open since it was made; the folder
// is locked for as long as the run lasts, so another copy's start-up sweep leaves it alone.
struct RunFolder {
  fs::path temp;      // the temp folder as named when this was made
  fs::path absolute;  // the folder's path, absolute
  fs::path path;      // the path handed out
  std::string name;
  Descriptor temp_fd;
  Descriptor dir;
};

struct RunFolders {
  std::mutex mutex;
  std::vector<RunFolder> made;
  bool closed = false;
};
RunFolders& run_folders() {
  static auto* r = new RunFolders;  // never destroyed: a command may still ask at exit
  return *r;
}

Error system_error(int err) { return fail(std::generic_category().message(err)); }

bool is_run_folder_name(std::string_view name) {
  if (name.size() != kRunPrefix.size() + 2 * kRunRandomBytes || !name.starts_with(kRunPrefix)) return false;
  name.remove_prefix(kRunPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the folder open as `dir`, named `name` in the temp folder, holds the mark naming it.
bool carries_mark(int dir, const std::string& name) {
  const Descriptor mark(::openat(dir, kRunMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!mark || ::fstat(mark.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  char text[kMaxMarkBytes];
  const ssize_t n = ::pread(mark.get(), text, sizeof text, 0);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  std::string_view rest(text, static_cast<std::size_t>(n));
  const auto marked = read_identity_text(rest);
  const auto found = identity_of(dir, name);
  return marked && rest.empty() && found && is_same_folder(*marked, *found);
}

// The mark naming the folder open as `dir` put in it.
Status put_mark(int dir, const FolderIdentity& identity) {
  const Descriptor file(::openat(dir, kRunMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return system_error(errno);
  const std::string text = identity_text(identity);
  const ssize_t n = ::write(file.get(), text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) return system_error(n < 0 ? errno : EIO);
  return {};
}

Result<RunFolder> make_run_folder(const fs::path& temp) {
  RunFolder out;
  out.temp = temp;
  out.temp_fd.reset(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.temp_fd) return system_error(errno);
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    std::string name = std::string(kRunPrefix) + random_hex(kRunRandomBytes);
    if (::mkdirat(out.temp_fd.get(), name.c_str(), 0700) != 0) {
      err = errno;
      continue;
    }
    // Opened by the name just made: in a temp folder without the sticky bit, another user may have moved
    // ours away and put theirs there already, which the owner check tells.
    Descriptor dir(::openat(out.temp_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || !is_private_folder(st)) {
      err = dir ? EEXIST : errno;
      continue;
    }
    // Locked before it is marked: a sweep never finds the mark in a folder that is not yet held.
    ::flock(dir.get(), LOCK_EX | LOCK_NB);
    const auto identity = identity_of(dir.get(), name);
    auto marked = identity ? put_mark(dir.get(), *identity) : Status(system_error(errno));
    if (!marked) {
      (void)remove_private_folder(out.temp_fd.get(), name, dir.get());
      return std::move(marked).error();
    }
    std::error_code ec;
    out.path = temp / name;
    out.absolute = fs::absolute(out.path, ec).lexically_normal();
    out.name = std::move(name);
    out.dir = std::move(dir);
    return out;
  }
  return system_error(err);
}

}  // namespace

std::optional<fs::path> cache_folder_location() {
  if (auto cache = xdg_dir("XDG_CACHE_HOME")) return *cache / PROGRAM_FOLDER;
  if (auto home = home_dir()) return *home / ".cache" / PROGRAM_FOLDER;
  return std::nullopt;
}

std::optional<fs::path> runtime_work_folder_location() {
  auto runtime = xdg_dir("XDG_RUNTIME_DIR");
  if (!runtime || !is_own_private_dir(*runtime)) return std::nullopt;
  return *runtime / PROGRAM_FOLDER;
}

Result<fs::path> cache_folder() {
  auto cache = cache_folder_location();
  if (!cache) return work_folder();
  if (auto made = make_own_private_dir(*cache); !made) return std::move(made).error();
  return std::move(*cache);
}

Result<fs::path> work_folder() {
  if (auto runtime = runtime_work_folder_location(); runtime && make_own_private_dir(*runtime)) {
    return std::move(*runtime);
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  RunFolders& r = run_folders();
  std::lock_guard guard(r.mutex);
  if (r.closed) return system_error(ECANCELED);
  for (const RunFolder& folder : r.made) {
    if (folder.temp == temp && still_leads_to(folder.temp_fd.get(), folder.name.c_str(), folder.dir.get())) {
      return folder.path;
    }
  }
  // None yet for this temp folder, or ours was removed by someone (a cleaner of old temp files): a new one.
  auto made = make_run_folder(temp);
  if (!made) return std::move(made).error();
  r.made.push_back(std::move(*made));
  return r.made.back().path;
}

bool in_run_folder(const fs::path& folder) {
  RunFolders& r = run_folders();
  std::lock_guard guard(r.mutex);
  return std::any_of(r.made.begin(), r.made.end(),
                     [&](const RunFolder& made) { return !made.absolute.empty() && lies_within(folder, made.absolute); });
}

void remove_run_folders() {
  RunFolders& r = run_folders();
  std::lock_guard guard(r.mutex);
  r.closed = true;
  for (const RunFolder& folder : r.made) {
    (void)remove_private_folder(folder.temp_fd.get(), folder.name, folder.dir.get());
  }
  r.made.clear();
}

std::size_t remove_leftover_run_folders() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return 0;
  const Descriptor temp_fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp_fd) return 0;
  std::size_t removed = 0;
  for (const std::string& name : entry_names(temp_fd.get())) {
    if (!is_run_folder_name(name)) continue;
    // O_NONBLOCK: a FIFO under such a name must not hold the sweep (O_DIRECTORY refuses it anyway).
    const Descriptor dir(
        ::openat(temp_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dir) continue;
    struct stat st {};
    // A run still going holds its folder's lock (this one's included: the lock is per opening).
    if (::fstat(dir.get(), &st) == 0 && is_private_folder(st) && ::flock(dir.get(), LOCK_EX | LOCK_NB) == 0 &&
        carries_mark(dir.get(), name) && remove_private_folder(temp_fd.get(), name, dir.get())) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace corvane::platform
