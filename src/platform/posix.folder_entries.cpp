#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folder_entries.hpp"
#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"
#include "platform/posix.folder_removal.hpp"
#include "platform/posix.shared_folders.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

Error system_error(int err) { return fail(std::generic_category().message(err)); }

// One look at the file, so that its type and its identity are of the same file.
EntryStatus status_at(int dir, const char* path, int flags) {
  struct statx st {};
  if (::statx(dir, path, flags, kIdentityMask | STATX_UID, &st) != 0) return {};
  return {file_type_of(st.stx_mode), identity_text(identity_from(st)), st.stx_uid == ::geteuid()};
}

}  // namespace

EntryStatus entry_status(const HeldFolder& folder, const std::string& name, Links links) {
  // An empty name reads as missing: without AT_EMPTY_PATH the system never takes it for the folder itself.
  return status_at(folder.native(), name.c_str(), links == Links::followed ? 0 : AT_SYMLINK_NOFOLLOW);
}

EntryStatus path_status_of(const fs::path& path) { return status_at(AT_FDCWD, path.c_str(), 0); }

Result<HeldFolder> folder_in(const HeldFolder& folder, const std::string& name) {
  if (!is_entry_name(name)) return system_error(EINVAL);
  // O_DIRECTORY holds with O_PATH too: a file, or a link not followed, fails here with ENOTDIR.
  Descriptor fd(::openat(folder.native(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return system_error(errno);
  // One more step of the walk that reached `folder`: what that walk passed still counts, and so does this.
  const bool below_changeable = folder.below_changeable() || others_may_rename_in(fd.get());
  return HeldFolder(fd.release(), folder.path() / name, below_changeable);
}

std::vector<HeldFolder> folders_in(const HeldFolder& folder, std::string_view prefix) {
  std::vector<HeldFolder> found;
  for (const std::string& name : entry_names(folder.native())) {
    if (!name.starts_with(prefix)) continue;
    if (auto held = folder_in(folder, name)) found.push_back(std::move(*held));
  }
  return found;
}

Status rename_in(const HeldFolder& folder, const std::string& from, const std::string& to) {
  if (::renameat(folder.native(), from.c_str(), folder.native(), to.c_str()) != 0) return system_error(errno);
  return {};
}

}  // namespace corvane::platform
