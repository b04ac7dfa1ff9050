// Who may change the names in a folder: the one rule behind the path walk's refusal of links there and
// the start-up sweep's refusal to remove by name there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

// Whether users other than this one may rename, remove or plant entries in the folder `folder` describes.
// A folder of another user (root aside) is theirs to change, sticky or not: the sticky bit lets a folder's
// owner rename any entry in it. One of this user's or root's is open to others when its group or everyone
// may write in it and it is not sticky (there only an entry's owner, the folder's or root may rename or
// remove it).
inline bool others_may_rename_in(const struct stat& folder) {
  const uid_t me = ::geteuid();
  if (folder.st_uid != me && folder.st_uid != 0) return true;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

// The same for the folder open as `folder`; one that cannot be looked at counts as open to others.
inline bool others_may_rename_in(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) != 0 || others_may_rename_in(st);
}

}  // namespace corvane::platform
