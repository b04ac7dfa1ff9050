#include "config/staging_folders.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "config/settings.hpp"
#include "platform/private_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/staged_leftovers.hpp"
#include "platform/work_folders.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;
using platform::FolderIdentity;

// A path is at most this long on the systems we run on; a longer entry is not one of ours.
constexpr std::size_t kMaxPathBytes = 4096;
// Records are added at the list's end; past this size it is written anew with only what is still on
// record, so it stays far below what is read at most.
constexpr std::uint64_t kRewriteAbove = 1024 * 1024;
constexpr std::size_t kMaxListBytes = 4 * kRewriteAbove;

fs::path list_file() { return app_settings_dir() / STAGING_FOLDERS_FILE; }
fs::path lock_file() { return app_settings_dir() / STAGING_FOLDERS_LOCK; }

bool valid_folder(std::string_view path) {
  return !path.empty() && path.size() <= kMaxPathBytes && path.front() == '/' &&
         path.find('\0') == std::string_view::npos;
}

// "<identity>" alone, or with " <folder>" when `folder` is asked for: the identity of a private folder's.
std::optional<FolderIdentity> parse_identity(std::string_view text, std::string_view* folder) {
  auto box = platform::read_identity_text(text);
  if (!box || !platform::is_private_folder_name(box->name)) return std::nullopt;
  if (folder == nullptr) return text.empty() ? box : std::nullopt;
  if (!text.starts_with(' ') || !valid_folder(text.substr(1))) return std::nullopt;
  *folder = text.substr(1);
  return box;
}

// The list as its records leave it, oldest folder first.
class List {
 public:
  explicit List(std::string_view bytes) {
    RememberedFolder* current = nullptr;
    // A record without its NUL was cut short (a write that did not finish): it is skipped.
    for (std::size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0')) {
      const std::string_view record = bytes.substr(0, end);
      bytes.remove_prefix(end + 1);
      if (record.empty()) continue;
      std::string_view folder;
      switch (record.front()) {
        case '/':
          current = valid_folder(record) ? &touch(record) : nullptr;
          break;
        case '=':
          if (auto box = parse_identity(record.substr(1), nullptr); box && current != nullptr) {
            add(*current, std::move(*box));
          }
          break;
        case '+':
        case '-':
          current = nullptr;  // `touch` may move the folders
          if (auto box = parse_identity(record.substr(1), &folder)) {
            if (record.front() == '+')
              add(touch(folder), std::move(*box));
            else
              remove(folder, *box);
          }
          break;
        default:
          break;  // not of this version's making
      }
    }
    if (folders_.size() > MAX_STAGING_FOLDERS) {
      folders_.erase(folders_.begin(), folders_.end() - MAX_STAGING_FOLDERS);
    }
  }

  std::vector<RememberedFolder>& folders() { return folders_; }

  // Only what is on record, one record each.
  std::string bytes() const {
    std::string out;
    for (const RememberedFolder& folder : folders_) {
      out += folder.folder.native();
      out.push_back('\0');
      for (const FolderIdentity& box : folder.recorded) {
        out += '=' + platform::identity_text(box);
        out.push_back('\0');
      }
    }
    return out;
  }

  void remove(std::string_view folder, const FolderIdentity& box) {
    const auto found = find(folder);
    if (found != folders_.end()) std::erase(found->recorded, box);
  }

 private:
  std::vector<RememberedFolder>::iterator find(std::string_view folder) {
    return std::find_if(folders_.begin(), folders_.end(),
                        [&](const RememberedFolder& f) { return f.folder.native() == folder; });
  }

  // The folder as the newest.
  RememberedFolder& touch(std::string_view folder) {
    auto found = find(folder);
    if (found == folders_.end()) {
      folders_.push_back({fs::path(std::string(folder)), {}});
    } else if (found + 1 != folders_.end()) {
      std::rotate(found, found + 1, folders_.end());
    }
    return folders_.back();
  }

  static void add(RememberedFolder& folder, FolderIdentity box) {
    if (std::find(folder.recorded.begin(), folder.recorded.end(), box) != folder.recorded.end()) return;
    folder.recorded.push_back(std::move(box));
    if (folder.recorded.size() > MAX_RECORDED_PRIVATE_FOLDERS) folder.recorded.erase(folder.recorded.begin());
  }

  std::vector<RememberedFolder> folders_;
};

// Called with the list's lock held.
List read_list() { return List(read_setting_bytes(list_file(), kMaxListBytes).value_or(std::string())); }

// One record added at the list's end, with its lock held; the list written anew once it is long.
Status append(const std::string& record) {
  auto lock = lock_setting_file(lock_file());
  if (!lock) return std::move(lock).error();
  auto size = append_setting_file(list_file(), record);
  if (!size) return std::move(size).error();
  if (*size > kRewriteAbove) return write_setting_file(list_file(), read_list().bytes());
  return {};
}

// The settings folder is looked through at every start anyway (prepare_settings_dir), and a folder made
// for this run in the temp folder goes whole, at exit or at the next start. A record that
// cannot be made leaves at most a leftover behind, which the staged write need not wait for.
void remember(const fs::path& folder, const FolderIdentity& box, platform::PrivateFolderEvent event) noexcept {
  try {
    std::error_code ec;
    if (folder == fs::absolute(app_settings_dir(), ec).lexically_normal() || platform::in_run_folder(folder)) return;
    (void)record_private_folder(folder, box, event == platform::PrivateFolderEvent::made);
  } catch (...) {
  }
}

}  // namespace

void remember_staging_folders() { platform::set_staging_folder_hook(remember); }

Status record_private_folder(const fs::path& folder, const FolderIdentity& box, bool made) {
  const std::string entry = folder.lexically_normal().native();
  if (!folder.is_absolute() || !valid_folder(entry) || !platform::is_private_folder_name(box.name)) {
    return fail(std::make_error_code(std::errc::invalid_argument).message());
  }
  return append((made ? '+' : '-') + platform::identity_text(box) + ' ' + entry + '\0');
}

std::vector<RememberedFolder> remembered_staging_folders() {
  auto lock = lock_setting_file(lock_file());
  return std::move(read_list().folders());
}

std::size_t remove_leftovers_in_staging_folders() {
  // The folders are looked at without the lock: one on a mount that hangs must not hold the program's
  // writers of the list.
  const std::vector<RememberedFolder> remembered = remembered_staging_folders();
  std::size_t removed = 0;
  std::vector<RememberedFolder> forgotten;  // the records that go, with the folder's own when it is gone
  std::vector<std::string> gone_folders;
  for (const RememberedFolder& folder : remembered) {
    const platform::FolderOwner owner = platform::folder_owner(folder.folder);
    if (owner != platform::FolderOwner::ours && owner != platform::FolderOwner::foreign) {
      forgotten.push_back(folder);
      gone_folders.push_back(folder.folder.native());
      continue;
    }
    if (folder.recorded.empty()) continue;
    const auto outcomes = platform::remove_recorded_private_folders(folder.folder, folder.recorded);
    RememberedFolder gone{folder.folder, {}};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i] == platform::RecordedFolder::removed) ++removed;
      if (outcomes[i] != platform::RecordedFolder::kept) gone.recorded.push_back(folder.recorded[i]);
    }
    if (!gone.recorded.empty()) forgotten.push_back(std::move(gone));
  }
  if (forgotten.empty()) return removed;

  // Read again under the lock: what a running program recorded meanwhile stays on record.
  auto lock = lock_setting_file(lock_file());
  if (!lock) return removed;
  List list = read_list();
  for (const RememberedFolder& folder : forgotten) {
    for (const FolderIdentity& box : folder.recorded) list.remove(folder.folder.native(), box);
  }
  std::erase_if(list.folders(), [&](const RememberedFolder& folder) {
    return folder.recorded.empty() &&
           std::find(gone_folders.begin(), gone_folders.end(), folder.folder.native()) != gone_folders.end();
  });
  (void)write_setting_file(list_file(), list.bytes());
  return removed;
}

}  // namespace corvane::config
