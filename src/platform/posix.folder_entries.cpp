#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/folder_entries.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

EntryStatus status_of(int result, const struct stat& st) {
  if (result != 0) return {};
  const fs::file_type type = S_ISREG(st.st_mode)   ? fs::file_type::regular
                             : S_ISDIR(st.st_mode) ? fs::file_type::directory
                             : S_ISLNK(st.st_mode) ? fs::file_type::symlink
                                                   : fs::file_type::unknown;
  return {type, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

}  // namespace

EntryStatus entry_status(const HeldFolder& folder, const std::string& name, Links links) {
  // An empty name reads as missing: without AT_EMPTY_PATH the system never takes it for the folder itself.
  struct stat st {};
  const int flags = links == Links::followed ? 0 : AT_SYMLINK_NOFOLLOW;
  return status_of(::fstatat(folder.native(), name.c_str(), &st, flags), st);
}

EntryStatus path_status_of(const fs::path& path) {
  struct stat st {};
  return status_of(::stat(path.c_str(), &st), st);
}

Status rename_in(const HeldFolder& folder, const std::string& from, const std::string& to) {
  if (::renameat(folder.native(), from.c_str(), folder.native(), to.c_str()) != 0) {
    return fail(std::generic_category().message(errno));
  }
  return {};
}

}  // namespace corvane::platform
