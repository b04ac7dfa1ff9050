#include "config/staging_folders.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include "config/settings.hpp"
#include "platform/private_files.hpp"
#include "platform/work_folders.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// A path is at most this long on the systems we run on; a longer entry is not one of ours.
constexpr std::size_t kMaxPathBytes = 4096;

std::mutex& list_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: a command may still stage at exit
  return *mutex;
}

fs::path list_file() { return app_settings_dir() / STAGING_FOLDERS_FILE; }

std::vector<std::string> read_list() {
  std::vector<std::string> folders;
  auto bytes = read_setting_bytes(list_file(), MAX_STAGING_FOLDERS * (kMaxPathBytes + 1));
  if (!bytes) return folders;
  std::string_view rest = *bytes;
  // An entry without its NUL was cut short (the file is replaced whole, so only a hand-made one is).
  for (std::size_t end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (entry.empty() || entry.size() > kMaxPathBytes || entry.front() != '/') continue;
    if (std::find(folders.begin(), folders.end(), entry) == folders.end()) folders.emplace_back(entry);
  }
  return folders;
}

Status write_list(std::vector<std::string> folders) {
  if (folders.size() > MAX_STAGING_FOLDERS) folders.erase(folders.begin(), folders.end() - MAX_STAGING_FOLDERS);
  std::string bytes;
  for (const std::string& folder : folders) {
    bytes += folder;
    bytes.push_back('\0');
  }
  return write_setting_file(list_file(), bytes);
}

// The settings folder is looked through at every start anyway (prepare_settings_dir), and a folder made
// for this run in the temp folder goes whole, at exit or at the next start.
void remember(const fs::path& folder) {
  std::error_code ec;
  if (folder == fs::absolute(app_settings_dir(), ec).lexically_normal() || platform::in_run_folder(folder)) return;
  (void)remember_staging_folder(folder);
}

}  // namespace

void remember_staging_folders() { platform::set_staging_folder_hook(remember); }

Status remember_staging_folder(const fs::path& folder) {
  const std::string entry = folder.lexically_normal().native();
  if (!folder.is_absolute() || entry.size() > kMaxPathBytes || entry.find('\0') != std::string::npos) {
    return fail(std::make_error_code(std::errc::invalid_argument).message());
  }
  std::lock_guard guard(list_mutex());
  std::vector<std::string> folders = read_list();
  if (!folders.empty() && folders.back() == entry) return {};
  std::erase(folders, entry);
  folders.push_back(entry);
  return write_list(std::move(folders));
}

std::vector<fs::path> remembered_staging_folders() {
  std::lock_guard guard(list_mutex());
  std::vector<fs::path> out;
  for (std::string& folder : read_list()) out.emplace_back(std::move(folder));
  return out;
}

std::size_t remove_leftovers_in_staging_folders(std::chrono::seconds quiet) {
  std::size_t removed = 0;
  std::vector<std::string> gone;
  for (const fs::path& folder : remembered_staging_folders()) {
    const platform::FolderOwner owner = platform::folder_owner(folder);
    if (owner != platform::FolderOwner::ours && owner != platform::FolderOwner::foreign) {
      gone.push_back(folder.native());
      continue;
    }
    removed += platform::remove_leftover_staged_files(folder, quiet);
  }
  if (!gone.empty()) {
    std::lock_guard guard(list_mutex());
    std::vector<std::string> folders = read_list();
    std::erase_if(folders, [&](const std::string& f) { return std::find(gone.begin(), gone.end(), f) != gone.end(); });
    (void)write_list(std::move(folders));
  }
  return removed;
}

}  // namespace corvane::config
