#include "config/settings.hpp"

#include <system_error>

#include "config/staging_folders.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/staged_leftovers.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view output_dir_file_name = "flow-output-dir.txt";
// Every settings file the program keeps in the settings folder.
constexpr std::string_view setting_file_names[] = {FLOW_BRIDGE_TOKEN_FILE, output_dir_file_name,
                                                   "shopping-shorts-download-dir.txt", STAGING_FOLDERS_FILE};

// A settings value is a token or a path: anything longer is not one of ours, and reading it whole would
// let a planted file cost memory and time at every start (and a token's length at every request).
constexpr std::size_t max_setting_bytes = 4096;

// The folder holding a settings file must be a real folder of ours: one that is a link, or someone else's,
// could hand us their token or receive ours. Under the shared temp folder anyone could have made the base
// folder first and planted a token: only a private folder of our own is trusted there.
bool trusted_location(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (auto owner = platform::folder_owner(folder);
      owner != platform::FolderOwner::ours && owner != platform::FolderOwner::missing) {
    return false;
  }
  fs::path fallback = platform::private_temp_base();
  auto [end, unused] = std::mismatch(fallback.begin(), fallback.end(), file.begin(), file.end());
  (void)unused;
  if (end != fallback.end()) return true;
  return platform::is_own_private_dir(fallback);
}

bool store_flow_output_dir(std::string_view text) {
  if (text::has_nul(text)) return false;
  return write_setting_file(app_settings_dir() / output_dir_file_name, text).has_value();
}

}  // namespace

fs::path app_settings_dir() { return platform::settings_base_dir() / "Corvane"; }
fs::path studio_settings_dir() { return platform::settings_base_dir() / "Corvane Studio"; }
fs::path former_settings_dir() { return platform::settings_base_dir() / "Tarnix"; }

void prepare_settings_dir() {
  const fs::path dir = app_settings_dir();
  switch (platform::folder_owner(dir)) {
    case platform::FolderOwner::ours:
      break;
    case platform::FolderOwner::link:
      logf("[settings] the settings folder {} is a link; it is not used", log_value(dir.native(), LOG_TEXT_MAX_BYTES));
      return;
    case platform::FolderOwner::foreign:
      logf("[settings] the settings folder {} belongs to another user; it is not used",
           log_value(dir.native(), LOG_TEXT_MAX_BYTES));
      return;
    case platform::FolderOwner::missing:
    case platform::FolderOwner::not_folder:
      return;
  }
  // The folder first: once it is closed to others, nobody can swap the files inside it.
  (void)platform::restrict_modes(dir, 0700);
  for (std::string_view name : setting_file_names) (void)platform::restrict_modes(dir / name, 0600);
  (void)platform::remove_staged_files_by_name(dir);
}

std::optional<std::string> read_setting_file(const fs::path& file) {
  if (!trusted_location(file)) return std::nullopt;
  auto content = platform::read_file_no_follow(file, max_setting_bytes);
  if (!content || !text::utf8_valid(*content) || text::has_nul(*content)) return std::nullopt;
  std::string_view value = text::trim(*content);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_setting_bytes(const fs::path& file, std::size_t max_bytes) {
  if (!trusted_location(file)) return std::nullopt;
  return platform::read_file_no_follow(file, max_bytes);
}

Status write_setting_file(const fs::path& file, std::string_view value) {
  if (auto made = platform::make_private_dirs(file.parent_path()); !made) return made;
  if (!trusted_location(file)) return fail("the settings folder is a link or not this user's own");
  return platform::write_file_atomic(file, value, platform::FileAccess::user_only);
}

Result<std::uint64_t> append_setting_file(const fs::path& file, std::string_view bytes) {
  if (auto made = platform::make_private_dirs(file.parent_path()); !made) return std::move(made).error();
  if (!trusted_location(file)) return fail("the settings folder is a link or not this user's own");
  return platform::append_private_file(file, bytes);
}

Result<std::unique_ptr<platform::FileHandle>> lock_setting_file(const fs::path& lock, platform::LockWait wait) {
  if (auto made = platform::make_private_dirs(lock.parent_path()); !made) return std::move(made).error();
  if (!trusted_location(lock)) return fail("the settings folder is a link or not this user's own");
  return platform::lock_private_file(lock, wait);
}

std::string resolve_flow_bridge_token() {
  return resolve_flow_bridge_token(platform::env_value(platform::FLOW_BRIDGE_TOKEN_VARIABLE));
}

std::string resolve_flow_bridge_token(const std::optional<std::string>& from_environment) {
  if (from_environment && text::utf8_valid(*from_environment) && !text::is_blank(*from_environment)) {
    return std::string(text::trim(*from_environment));
  }

  const fs::path settings_file = app_settings_dir() / FLOW_BRIDGE_TOKEN_FILE;
  if (auto stored = read_setting_file(settings_file)) return *stored;

  for (const fs::path& legacy :
       {studio_settings_dir(), former_settings_dir(), platform::settings_base_dir() / "tidewell"}) {
    const fs::path legacy_file = legacy / FLOW_BRIDGE_TOKEN_FILE;
    auto token = read_setting_file(legacy_file);
    if (!token) continue;
    if (write_setting_file(settings_file, *token).has_value()) {
      std::error_code ignored;
      fs::remove(legacy_file, ignored);
    }
    return *token;
  }

  // The token is all that guards the bridge's input injection, so it comes from the random source.
  std::string token = "flow-" + platform::random_hex(16);
  (void)write_setting_file(settings_file, token);
  return token;
}

std::optional<std::string> take_flow_bridge_token_variable() {
  std::optional<std::string> value = platform::env_value(platform::FLOW_BRIDGE_TOKEN_VARIABLE);
  platform::remove_env(platform::FLOW_BRIDGE_TOKEN_VARIABLE);
  return value;
}

std::optional<std::string> resolve_flow_output_dir() {
  if (auto stored = read_setting_file(app_settings_dir() / output_dir_file_name)) {
    // A folder reached through another user's link was not the user's choice: it counts as gone.
    if (platform::walks_to(*stored, fs::file_type::directory)) return stored;
    logf("[FlowBridge] stored output_dir does not exist; resetting to default: {}",
         log_value(*stored, LOG_TEXT_MAX_BYTES));
  }

  for (const fs::path& legacy : {studio_settings_dir(), former_settings_dir()}) {
    const fs::path legacy_file = legacy / output_dir_file_name;
    auto folder = read_setting_file(legacy_file);
    if (!folder || !platform::walks_to(*folder, fs::file_type::directory)) continue;
    // The legacy copy goes only once the setting is safe in the settings folder.
    if (store_flow_output_dir(*folder)) {
      std::error_code ignored;
      fs::remove(legacy_file, ignored);
    }
    return folder;
  }

  if (auto downloads = platform::default_downloads_dir()) {
    (void)store_flow_output_dir(*downloads);
    logf("[FlowBridge] output_dir defaulted to Downloads: {}", log_value(*downloads, LOG_TEXT_MAX_BYTES));
    return downloads;
  }
  return std::nullopt;
}

void save_flow_output_dir(std::string_view text) { (void)store_flow_output_dir(text); }

}  // namespace corvane::config
