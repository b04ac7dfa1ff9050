// The two start-up sweeps of what staged writes that never finished left behind: by recorded identity,
// and by name alone in the program's own folders.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"
#include "platform/posix.folder_removal.hpp"
#include "platform/posix.shared_folders.hpp"
#include "platform/posix.staged_names.hpp"
#include "platform/staged_leftovers.hpp"

namespace corvane::platform {
namespace {

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The file written in place that the lock open as `lock` names beside it, in the folder open as `dir`,
// when it is a regular file of this user's.
void remove_written_in_place(int dir, int lock) {
  char name[256];
  const ssize_t n = ::pread(lock, name, sizeof name, 0);
  const std::string_view written(name, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (written.size() >= sizeof name || !is_entry_name(written)) return;
  const std::string target_name(written);
  struct stat target {};
  if (::fstatat(dir, target_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
      target.st_uid == ::geteuid()) {
    ::unlinkat(dir, target_name.c_str(), 0);
  }
}

}  // namespace

bool is_private_folder_name(std::string_view name) {
  return name.size() == kStagedPrefix.size() + 2 * kStagedRandomBytes &&
         staged_name_kind(name) == StagedNameKind::staged;
}

std::vector<RecordedFolder> remove_recorded_private_folders(const std::filesystem::path& folder,
                                                            const std::vector<FolderIdentity>& recorded) {
  std::vector<RecordedFolder> outcomes(recorded.size(), RecordedFolder::kept);
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // A folder that is no longer there (or is a link or a file now) holds none of ours any more.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) outcomes.assign(recorded.size(), RecordedFolder::gone);
    return outcomes;
  }
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const FolderIdentity& box = recorded[i];
    if (!is_private_folder_name(box.name)) {
      outcomes[i] = RecordedFolder::gone;
      continue;
    }
    // O_NONBLOCK: a FIFO under that name must not hold the sweep; O_NOFOLLOW with O_DIRECTORY: a link is
    // not entered.
    const Descriptor fd(
        ::openat(dir.get(), box.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) outcomes[i] = RecordedFolder::gone;
      continue;
    }
    struct stat st {};
    const auto found = identity_of(fd.get(), box.name);
    if (!found || ::fstat(fd.get(), &st) != 0) continue;
    if (!is_same_folder(box, *found)) {
      // Whatever bears the name now is not the folder we made, which is gone from there.
      outcomes[i] = RecordedFolder::gone;
    } else if (is_private_folder(st) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
               remove_private_folder(dir.get(), box.name, fd.get())) {
      outcomes[i] = RecordedFolder::removed;
    }
  }
  return outcomes;
}

namespace {

// Everything happens relative to the folder open as `dir`, so a folder swapped for a link meanwhile is never
// searched.
std::size_t remove_staged_files_in(int dir, std::chrono::seconds quiet) {
  if (dir < 0) return 0;
  // Another user who may rename here could have given a folder or file of this user's a staged name. Only
  // this folder counts, not those above it: nothing is followed from here, and the names in a folder only
  // the user may change were given by the user's programs, whoever moved the folder here.
  if (others_may_rename_in(dir)) return 0;
  const uid_t me = ::geteuid();
  const auto newest = std::chrono::system_clock::now() - quiet;
  std::size_t removed = 0;
  for (const std::string& name : entry_names(dir)) {
    const StagedNameKind kind = staged_name_kind(name);
    if (kind == StagedNameKind::other) continue;
    // O_NONBLOCK: a FIFO under such a name must not hold the sweep.
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    const bool ours = ::fstat(fd.get(), &st) == 0 && st.st_uid == me && modified(st) <= newest;
    // A private folder's name has no extension.
    const bool private_folder = ours && is_private_folder_name(name) && is_private_folder(st);
    const bool leftover =
        (private_folder || (ours && S_ISREG(st.st_mode))) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (!leftover) continue;
    if (private_folder) {
      if (remove_private_folder(dir, name, fd.get())) ++removed;
      continue;
    }
    if (kind == StagedNameKind::lock) remove_written_in_place(dir, fd.get());
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_staged_files_by_name(const std::filesystem::path& folder, std::chrono::seconds quiet) {
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return remove_staged_files_in(dir.get(), quiet);
}

std::size_t remove_staged_files_by_name(const HeldFolder& folder, std::chrono::seconds quiet) {
  return remove_staged_files_in(folder.native(), quiet);
}

}  // namespace corvane::platform
