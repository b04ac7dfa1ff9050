#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "platform/posix.shared_folders.hpp"
#include "platform/regular_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(native_);
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (native_ >= 0) ::close(native_);
}

std::string HeldFolder::identity() const {
  struct stat st {};
  if (native_ < 0 || ::fstat(native_, &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool names_file(const HeldFolder& folder, const std::string& name, const FileHandle& file) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(folder.native(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(file.native(), &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

namespace {

Error system_error(int err) { return fail(std::generic_category().message(err)); }

// Where a walk has got to: the folder reached (O_PATH), the path that names it, and the names still to go.
class Walk {
 public:
  ~Walk() {
    if (dir_ >= 0) ::close(dir_);
  }

  Status start(const std::string& path) {
    // The system would read the path only up to a NUL, and so reach another file than the one named.
    if (path.empty() || path.find('\0') != std::string::npos) return system_error(ENOENT);
    if (auto started = restart(path.front() == '/'); !started) return started;
    push(path);
    // "dir/" names a folder: a file there is not what was asked for.
    trailing_slash_ = path.back() == '/';
    return {};
  }

  Result<HeldFolder> to_folder(bool create) {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (auto stepped = step(name, create); !stepped) return std::move(stepped).error();
    }
    return take_folder();
  }

  Result<WalkedFile> to_file() {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (!pending_.empty() || trailing_slash_ || name == "." || name == "..") {
        if (auto stepped = step(name, false); !stepped) return std::move(stepped).error();
        continue;
      }
      // The last name: opened at once when it is no link; a link is looked at and followed below.
      const int fd = ::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        auto file = std::make_shared<const FileHandle>(fd);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return system_error(EISDIR);
        auto folder = take_folder();
        if (!folder) return std::move(folder).error();
        return WalkedFile{std::move(*folder), std::move(name), std::move(file)};
      }
      // O_NOFOLLOW says ELOOP for a link, and for nothing else with a single name.
      if (errno != ELOOP) return system_error(errno);
      if (auto stepped = step(name, false, true); !stepped) return std::move(stepped).error();
    }
    return system_error(EISDIR);
  }

 private:
  Status restart(bool at_root) {
    const int dir = ::open(at_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return system_error(errno);
    enter(dir);
    // Filled rather than assigned a literal: GCC 12 at -O3 sees an overlap in that copy that cannot be.
    shown_.assign(at_root ? 1 : 0, '/');
    return {};
  }

  void enter(int dir) {
    if (dir_ >= 0) ::close(dir_);
    dir_ = dir;
  }

  // The names of `path` put before those still to go.
  void push(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view name = path.substr(0, slash);
      if (!name.empty()) names.emplace_back(name);
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    pending_.insert(pending_.begin(), names.begin(), names.end());
  }

  std::string shown_with(const std::string& name) const {
    if (shown_.empty()) return name;
    return shown_.back() == '/' ? shown_ + name : shown_ + "/" + name;
  }

  void shown_up() {
    const std::size_t slash = shown_.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(shown_) : std::string_view(shown_).substr(slash + 1);
    if (shown_ == "/") return;
    if (shown_.empty() || last == "..") {
      shown_ = shown_with("..");
      return;
    }
    shown_ = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : shown_.substr(0, slash);
  }

  // One name from the folder reached: a folder is entered, a link allowed to be followed is put in front of
  // the names to go, anything else ends the walk.
  // `again`: the last name of a file, which is no link after all (it was renamed meanwhile) and is then
  // opened again, within the bound on steps.
  Status step(const std::string& name, bool create, bool again = false) {
    if (++steps_ > kMaxSteps) return system_error(ELOOP);
    if (name == ".") return {};
    if (name == "..") {
      const int up = ::openat(dir_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return system_error(errno);
      enter(up);
      shown_up();
      return {};
    }
    const int fd = ::openat(dir_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err != ENOENT || !create) return system_error(err);
      // Made here, under the folder held; one made by someone else meanwhile is looked at as any other.
      if (::mkdirat(dir_, name.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
      pending_.push_front(name);
      return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return system_error(err);
    }
    if (S_ISDIR(st.st_mode)) {
      enter(fd);
      shown_ = shown_with(name);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(fd);
      if (!again) return system_error(ENOTDIR);
      pending_.push_front(name);
      return {};
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    const int err = errno;
    ::close(fd);
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      return refuse(fmt::format("{} is a link of another user", shown_with(name)));
    }
    // There its owner says nothing about who gave it this name: another user may have moved a link of the
    // user's here.
    struct stat here {};
    if (::fstat(dir_, &here) != 0 || others_may_rename_in(here)) {
      return refuse(fmt::format("{} is a link in a folder other users may change", shown_with(name)));
    }
    if (++links_ > kMaxWalkedLinks) return system_error(ELOOP);
    if (n < 0) return system_error(err);
    if (n == 0) return system_error(ENOENT);
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      if (auto restarted = restart(true); !restarted) return restarted;
    }
    push(target);
    return {};
  }

  Result<HeldFolder> take_folder() {
    HeldFolder folder(std::exchange(dir_, -1), shown_.empty() ? fs::path(".") : fs::path(shown_));
    return folder;
  }

  // Every name counts, so that names swapped back and forth under the walk cannot keep it going.
  static constexpr int kMaxSteps = 4096;

  int dir_ = -1;
  std::string shown_;
  std::deque<std::string> pending_;
  bool trailing_slash_ = false;
  int links_ = 0;
  int steps_ = 0;
};

}  // namespace

namespace {

// Every refusal is logged where it is made, so that one line names the path and its cause whatever the
// caller then answers.
template <class T>
Result<T> logged(Result<T> walked, const fs::path& path) {
  if (!walked && walked.error().refused) {
    logf("[paths] refused {}: {}", log_value(path.native(), LOG_TEXT_MAX_BYTES),
         log_value(walked.error().message, LOG_TEXT_MAX_BYTES));
  }
  return walked;
}

}  // namespace

Result<HeldFolder> walk_to_folder(const fs::path& folder, MissingFolders missing) {
  Walk walk;
  if (auto started = walk.start(folder.native()); !started) return std::move(started).error();
  return logged(walk.to_folder(missing == MissingFolders::create), folder);
}

Result<WalkedFile> walk_to_file(const fs::path& file) {
  Walk walk;
  if (auto started = walk.start(file.native()); !started) return std::move(started).error();
  return logged(walk.to_file(), file);
}

}  // namespace corvane::platform
