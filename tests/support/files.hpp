// Files for tests: a fresh folder removed with everything in it when the test is done, and small readers.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "platform/folder_identity.hpp"
#include "platform/private_files.hpp"

namespace corvane::test_support {

struct TempDir {
  explicit TempDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + "-" + platform::random_hex(6))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// Whether the immutable flag of the file or folder could be set (or cleared). Root, whom no mode stops,
// can then give such a file no second name, nor make anything in such a folder.
inline bool set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// While it lives, a folder in which the user can make nothing: read-only to its owner and, for root,
// immutable. made() is false where the file system cannot make it immutable for root.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    made_ = ::geteuid() != 0 || set_immutable(folder_, true);
  }
  ~UnwritableFolder() {
    if (::geteuid() == 0) set_immutable(folder_, false);
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool made() const { return made_; }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
};

// One JSON value per line, as the fake programs record their starts; lines that are not JSON are skipped.
inline std::vector<Json> read_json_lines(const std::filesystem::path& file) {
  std::vector<Json> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (auto value = json::parse(line)) values.push_back(std::move(*value));
  }
  return values;
}

// The whole content; empty when the file cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A link planted where other users may change names: `folder` is made 0777 without the sticky bit, and the
// link `name` in it leads to `target`. The walk follows no link there, whoever owns it.
inline std::filesystem::path link_in_open_folder(const std::filesystem::path& folder, const std::string& name,
                                                 const std::filesystem::path& target) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all, std::filesystem::perm_options::replace);
  std::filesystem::create_symlink(target, folder / name);
  return folder / name;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the program records of the folder `path` leads to (links followed), under `path`'s last name; the
// birth time where the file system keeps one.
inline platform::FolderIdentity folder_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  platform::FolderIdentity identity{st.st_dev, st.st_ino, 0, path.filename().native()};
  struct statx born {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0) {
    identity.born_ns = static_cast<std::int64_t>(born.stx_btime.tv_sec) * 1'000'000'000 + born.stx_btime.tv_nsec;
  }
  return identity;
}

}  // namespace corvane::test_support
