// How the POSIX backends tell one file or folder from another whatever names it bears: its identity, taken
// in one look at it, whether a name still leads to one held open, and what kind of file a look saw.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folder_identity.hpp"

namespace corvane::platform {

// What a look at a file (statx) asks for: its type beside what makes its identity.
inline constexpr unsigned kIdentityMask = STATX_TYPE | STATX_INO | STATX_BTIME;

// The kind of file a look (stat, statx) saw in its mode, as std::filesystem names it.
std::filesystem::file_type file_type_of(unsigned mode);

// The identity that a look with kIdentityMask saw, under `name` (empty: known only as held or as a path).
FolderIdentity identity_from(const struct statx& st, std::string name = {});

// The identity of the folder (or file) open as `fd`, under `name` in its parent; nullopt when the system
// cannot tell it.
std::optional<FolderIdentity> identity_of(int fd, std::string name = {});

// Whether `name` in the folder open as `parent` (a link there not followed) is the very file or folder
// open as `fd`: another user may have put something else there meanwhile.
bool still_leads_to(int parent, const char* name, int fd);

}  // namespace corvane::platform
