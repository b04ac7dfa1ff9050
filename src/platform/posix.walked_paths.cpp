#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "platform/posix.descriptor.hpp"
#include "platform/posix.folder_identity.hpp"
#include "platform/posix.shared_folders.hpp"
#include "platform/regular_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      path_(std::move(other.path_)),
      below_changeable_(other.below_changeable_) {}

// The handle keeps a plain number, as its neutral header names no system type; closing it is Descriptor's.
HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Descriptor{native_};
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
    below_changeable_ = other.below_changeable_;
  }
  return *this;
}

HeldFolder::~HeldFolder() { Descriptor{native_}; }

std::string HeldFolder::identity() const {
  const auto identity = identity_of(native_);
  return identity ? identity_text(*identity) : std::string();
}

bool names_file(const HeldFolder& folder, const std::string& name, const FileHandle& file) {
  return still_leads_to(folder.native(), name.c_str(), file.native());
}

namespace {

Error system_error(int err) { return fail(std::generic_category().message(err)); }

// Why a walk follows no link that `link` describes, `shown` naming it, in the folder open as `dir`, the walk
// having stood in a folder other users may change when `below_changeable`; nothing when it may.
std::optional<Error> link_refusal(int dir, const struct stat& link, const std::string& shown, bool below_changeable) {
  if (link.st_uid != ::geteuid() && link.st_uid != 0) return refuse(fmt::format("{} is a link of another user", shown));
  // There its owner says nothing about who gave it this name: another user may have moved a link of the
  // user's here.
  if (others_may_rename_in(dir)) return refuse(fmt::format("{} is a link in a folder other users may change", shown));
  // Nor about who put the folders it lies in on this path: another user may have moved one of the user's
  // folders, links and all, to a name in a folder they may change higher up.
  if (below_changeable) return refuse(fmt::format("{} is a link below a folder other users may change", shown));
  return std::nullopt;
}

// Every refusal is logged where it is made, so that one line names the path and its cause whatever the
// caller then answers.
void log_refusal(const fs::path& path, const Error& refusal) {
  logf("[paths] refused {}: {}", log_value(path.native(), LOG_TEXT_MAX_BYTES),
       log_value(refusal.message, LOG_TEXT_MAX_BYTES));
}

// Where a walk has got to: the folder reached (O_PATH), the path that names it, and the names still to go.
class Walk {
 public:
  Status start(const std::string& path) {
    // The system would read the path only up to a NUL, and so reach another file than the one named.
    if (path.empty() || path.find('\0') != std::string::npos) return system_error(ENOENT);
    if (auto started = restart(path.front() == '/'); !started) return started;
    push(path);
    // "dir/" names a folder: a file there is not what was asked for.
    trailing_slash_ = path.back() == '/';
    return {};
  }

  // From a copy of `from`, whose path the names shown start with; `rest` is taken under it.
  Status start_from(const HeldFolder& from, const std::string& rest) {
    if (rest.find('\0') != std::string::npos) return system_error(ENOENT);
    Descriptor dir(::fcntl(from.native(), F_DUPFD_CLOEXEC, 0));
    if (!dir) return system_error(errno);
    below_changeable_ = from.below_changeable();
    stand_in(std::move(dir));
    shown_ = from.path() == "." ? std::string() : from.path().native();
    push(rest);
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

  // What the last name is, looked at without opening it for reading (a file that may not be read is
  // still there); a link on the way or at the end is followed as step() allows.
  Result<fs::file_type> to_type() {
    for (;;) {
      auto last = to_last_name();
      if (!last) return std::move(last).error();
      if (!*last) return fs::file_type::directory;
      struct stat st {};
      if (::fstatat(dir_.get(), (*last)->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
      if (!S_ISLNK(st.st_mode)) return file_type_of(st.st_mode);
      if (auto stepped = step(**last, false, true); !stepped) return std::move(stepped).error();
    }
  }

  Result<WalkedFile> to_file() {
    for (;;) {
      auto last = to_last_name();
      if (!last) return std::move(last).error();
      if (!*last) return system_error(EISDIR);
      std::string name = std::move(**last);
      // The last name: opened at once when it is no link; a link is looked at and followed below.
      Descriptor fd(::openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (fd) {
        auto file = std::make_shared<const FileHandle>(fd.release());
        struct stat st {};
        if (::fstat(file->native(), &st) == 0 && S_ISDIR(st.st_mode)) return system_error(EISDIR);
        auto folder = take_folder();
        if (!folder) return std::move(folder).error();
        return WalkedFile{std::move(*folder), std::move(name), std::move(file)};
      }
      // O_NOFOLLOW says ELOOP for a link, and for nothing else with a single name.
      if (errno != ELOOP) return system_error(errno);
      if (auto stepped = step(name, false, true); !stepped) return std::move(stepped).error();
    }
  }

 private:
  // Steps through the names before the last one of a file, and hands that one over; nothing when the walk
  // ends at a folder (a path ending in "/", "." or "..", or the names of a link that led to one).
  Result<std::optional<std::string>> to_last_name() {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (pending_.empty() && !trailing_slash_ && name != "." && name != "..") return std::optional(std::move(name));
      if (auto stepped = step(name, false); !stepped) return std::move(stepped).error();
    }
    return std::optional<std::string>();
  }

  // Every folder the walk stands in counts, wherever it came from (the start, a folder entered, "..", the
  // root a link leads back to): once one that others may change is passed, any folder further on may have
  // been moved there by them, and that stays true for the rest of the walk. `st`: the folder, looked at.
  void stand_in(Descriptor dir, const struct stat* st = nullptr) {
    dir_ = std::move(dir);
    if (st != nullptr ? others_may_rename_in(*st) : others_may_rename_in(dir_.get())) below_changeable_ = true;
  }

  Status restart(bool at_root) {
    Descriptor dir(::open(at_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return system_error(errno);
    stand_in(std::move(dir));
    // Filled rather than assigned a literal: GCC 12 at -O3 sees an overlap in that copy that cannot be.
    shown_.assign(at_root ? 1 : 0, '/');
    return {};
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
      Descriptor up(::openat(dir_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return system_error(errno);
      stand_in(std::move(up));
      shown_up();
      return {};
    }
    Descriptor fd(::openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      const int err = errno;
      if (err != ENOENT || !create) return system_error(err);
      // Made here, under the folder held; one made by someone else meanwhile is looked at as any other.
      if (::mkdirat(dir_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
      pending_.push_front(name);
      return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) {
      stand_in(std::move(fd), &st);
      shown_ = shown_with(name);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!again) return system_error(ENOTDIR);
      pending_.push_front(name);
      return {};
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
    const int err = errno;
    if (auto refused = link_refusal(dir_.get(), st, shown_with(name), below_changeable_)) return std::move(*refused);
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
    HeldFolder folder(dir_.release(), shown_.empty() ? fs::path(".") : fs::path(shown_), below_changeable_);
    return folder;
  }

  // Every name counts, so that names swapped back and forth under the walk cannot keep it going.
  static constexpr int kMaxSteps = 4096;

  Descriptor dir_;  // O_PATH
  std::string shown_;
  std::deque<std::string> pending_;
  bool trailing_slash_ = false;
  bool below_changeable_ = false;
  int links_ = 0;
  int steps_ = 0;
};

template <class T>
Result<T> logged(Result<T> walked, const fs::path& path) {
  if (!walked && walked.error().refused) log_refusal(path, walked.error());
  return walked;
}

}  // namespace

Result<HeldFolder> walk_to_folder(const fs::path& folder, MissingFolders missing) {
  Walk walk;
  if (auto started = walk.start(folder.native()); !started) return std::move(started).error();
  return logged(walk.to_folder(missing == MissingFolders::create), folder);
}

Result<HeldFolder> walk_to_folder(const HeldFolder& from, const fs::path& rest, MissingFolders missing) {
  Walk walk;
  if (auto started = walk.start_from(from, rest.native()); !started) return std::move(started).error();
  return logged(walk.to_folder(missing == MissingFolders::create), from.path() / rest.relative_path());
}

Status link_followed_in(const HeldFolder& folder, const std::string& name) {
  if (!is_entry_name(name)) return {};
  struct stat st {};
  if (::fstatat(folder.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return {};
  const fs::path shown = folder.path() / name;
  auto refused = link_refusal(folder.native(), st, shown.native(), folder.below_changeable());
  if (!refused) return {};
  log_refusal(shown, *refused);
  return std::move(*refused);
}

Result<WalkedFile> walk_to_file(const fs::path& file) {
  Walk walk;
  if (auto started = walk.start(file.native()); !started) return std::move(started).error();
  return logged(walk.to_file(), file);
}

Result<fs::file_type> walked_file_type(std::string_view path) {
  Walk walk;
  const std::string text(path);
  if (!walk.start(text)) return fs::file_type::not_found;
  auto type = logged(walk.to_type(), fs::path(text));
  if (!type && !type.error().refused) return fs::file_type::not_found;
  return type;
}

Status check_walked_path(std::string_view path, std::optional<fs::file_type> kind, std::string_view missing,
                         std::string_view other_kind) {
  auto type = walked_file_type(path);
  if (!type) return with_cause(missing, type.error());
  if (*type == fs::file_type::not_found) return fail(std::string(missing));
  if (kind && *type != *kind) return fail(std::string(other_kind));
  return {};
}

}  // namespace corvane::platform
