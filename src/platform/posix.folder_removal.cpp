#include "platform/posix.folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"

namespace corvane::platform {

// Read through a descriptor of its own: the listing's position is no business of `dir`'s holder.
std::vector<std::string> entry_names(int dir) {
  std::vector<std::string> names;
  Descriptor own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return names;
  DIR* listing = ::fdopendir(own.get());
  if (listing == nullptr) return names;
  own.release();  // the listing's now
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Never followed: a link is an entry like any other.
void remove_entry(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0 || errno != EISDIR || depth == 0) return;
  const Descriptor sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return;
  empty_folder(sub.get(), depth - 1);
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

void empty_folder(int dir, int depth) {
  for (const std::string& name : entry_names(dir)) remove_entry(dir, name.c_str(), depth);
}

bool remove_private_folder(int parent, const std::string& name, int dir) {
  empty_folder(dir, kPrivateFolderDepth);
  return still_leads_to(parent, name.c_str(), dir) && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

bool is_private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace corvane::platform
