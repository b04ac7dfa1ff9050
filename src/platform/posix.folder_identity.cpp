#include "platform/posix.folder_identity.hpp"

#include <sys/sysmacros.h>

#include <utility>

namespace corvane::platform {

std::filesystem::file_type file_type_of(unsigned mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::symlink;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISSOCK(mode)) return file_type::socket;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISCHR(mode)) return file_type::character;
  return file_type::unknown;
}

// The device number as stat gives it, which is how every identity on record was taken.
FolderIdentity identity_from(const struct statx& st, std::string name) {
  const std::int64_t born = (st.stx_mask & STATX_BTIME) == 0
                                ? 0
                                : static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
  return FolderIdentity{static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                        static_cast<std::uint64_t>(st.stx_ino), born, std::move(name)};
}

std::optional<FolderIdentity> identity_of(int fd, std::string name) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, kIdentityMask, &st) != 0) return std::nullopt;
  return identity_from(st, std::move(name));
}

bool still_leads_to(int parent, const char* name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace corvane::platform
