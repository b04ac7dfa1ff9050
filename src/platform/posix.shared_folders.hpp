// Who may change the names in a folder: the one rule behind the path walk's refusal of links there and
// the start-up sweep's refusal to remove by name there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

// Whether users other than this one may rename, remove or plant entries in the folder `folder` describes:
// it belongs to someone else (root aside), or its group or everyone may write in it, and it is not sticky
// (in a sticky folder only an entry's owner, the folder's or root may rename or remove it).
inline bool others_may_rename_in(const struct stat& folder) {
  const uid_t me = ::geteuid();
  const bool others_write = (folder.st_uid != me && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return others_write && (folder.st_mode & S_ISVTX) == 0;
}

}  // namespace corvane::platform
