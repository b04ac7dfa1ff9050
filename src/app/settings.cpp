/*
 * Finds the folders where the program keeps its settings, reads and writes the one-value settings
 * files there, and resolves the bridge token and the bridge output folder at start-up. The base
 * folder comes from environment variables, read anew at each call, with a folder of this user's
 * own under the temp folder as the last choice. trusted_location guards that last choice on every
 * read and write. Each resolver first tries the environment or the current settings file, then the
 * legacy folders, then a default that it stores for later starts. A value found in a legacy folder
 * is moved into the current one.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/private_files.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view token_file_name = "flow-bridge-token.txt";
constexpr std::string_view output_dir_file_name = "flow-output-dir.txt";

std::optional<std::string> env_value(const char* name) {
  // A copy is taken at once, because the storage that getenv answers may change with later changes
  // to the environment.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The Windows-named variables keep their meaning when set: valid text that is not blank.
std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  if (!value || !text::utf8_valid(*value) || text::is_blank(*value)) return std::nullopt;
  return value;
}

std::optional<fs::path> home_dir() {
  auto home = env_value("HOME");
  // An empty HOME counts as unset, so no folder is built relative to the working directory.
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

// XDG base-directory variables count only when they hold an absolute path.
std::optional<fs::path> xdg_dir(const char* name) {
  auto value = env_value(name);
  // A relative XDG value is ignored as if unset, so the next fallback is tried.
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

fs::path temp_fallback_base() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // Without a usable temp folder, /tmp is used. The user id in the name gives each user a folder
  // of their own.
  if (ec) temp = "/tmp";
  return temp / ("corvane-" + platform::user_id_text());
}

fs::path base_dir() {
  if (auto local = env_text("LOCALAPPDATA")) return fs::path(*local);
  if (auto data = xdg_dir("XDG_DATA_HOME")) return *data;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return temp_fallback_base();
}

// Under the shared temp folder anyone could have made the folder first and planted a token: only a
// private folder of our own is trusted there.
bool trusted_location(const fs::path& file) {
  fs::path fallback = temp_fallback_base();
  // mismatch walks both paths component by component. For a file outside the fallback, for example
  // under $HOME/.local/share, the walk stops inside the fallback, so the file is trusted without
  // further checks. For a file inside the fallback, the fallback folder itself must pass
  // is_own_private_dir.
  auto [end, unused] = std::mismatch(fallback.begin(), fallback.end(), file.begin(), file.end());
  (void)unused;
  if (end != fallback.end()) return true;
  return platform::is_own_private_dir(fallback);
}

bool is_existing_folder(std::string_view path) {
  std::error_code ec;
  // The error_code form answers false for a missing or unreadable path instead of throwing.
  return fs::is_directory(fs::path(std::string(path)), ec);
}

bool store_flow_output_dir(std::string_view text) {
  return write_setting_file(app_settings_dir() / output_dir_file_name, text);
}

std::optional<fs::path> xdg_download_dir() {
  auto home = home_dir();
  fs::path config;
  if (auto dir = xdg_dir("XDG_CONFIG_HOME")) {
    config = *dir;
  } else if (home) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  auto content = platform::read_file_no_follow(config / "user-dirs.dirs");
  if (!content) return std::nullopt;

  std::optional<fs::path> found;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    // Lines are not stripped of '#', so a commented-out line never starts with the key and is
    // skipped.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A backslash keeps the character after it, so an escaped quote does not end the value. A
      // line whose quote never closes is skipped entirely.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    constexpr std::string_view home_prefix = "$HOME";
    // The prefix counts only as a whole component, so "$HOMEX/dl" is not read as home-relative.
    // Later lines override earlier ones. For example, "$HOME/Downloads" gives home/Downloads,
    // while "$HOME/" clears any earlier match. A value that is neither home-relative nor absolute
    // leaves the earlier match as it was.
    if (value.starts_with(home_prefix) && (value.size() == home_prefix.size() || value[home_prefix.size()] == '/')) {
      std::string relative = value.substr(home_prefix.size());
      while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
      // "$HOME/" is how the file switches the folder off.
      if (!home || relative.empty()) {
        found.reset();
        continue;
      }
      found = *home / relative;
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<std::string> existing_folder_text(const fs::path& candidate) {
  std::string text = candidate.string();
  if (!text::utf8_valid(text) || !is_existing_folder(text)) return std::nullopt;
  return text;
}

}  // namespace

fs::path app_settings_dir() { return base_dir() / "Corvane"; }
fs::path studio_settings_dir() { return base_dir() / "Corvane Studio"; }
fs::path former_settings_dir() { return base_dir() / "Tarnix"; }

std::optional<std::string> default_downloads_dir() {
  // When USERPROFILE is set, its answer is final, even when that Downloads folder does not exist.
  if (auto profile = env_text("USERPROFILE")) return existing_folder_text(fs::path(*profile) / "Downloads");
  if (auto xdg = xdg_download_dir()) {
    if (auto folder = existing_folder_text(*xdg)) return folder;
  }
  if (auto home = home_dir()) return existing_folder_text(*home / "Downloads");
  return std::nullopt;
}

std::optional<std::string> read_setting_file(const fs::path& file) {
  if (!trusted_location(file)) return std::nullopt;
  auto content = platform::read_file_no_follow(file);
  if (!content || !text::utf8_valid(*content)) return std::nullopt;
  std::string_view value = text::trim(*content);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool write_setting_file(const fs::path& file, std::string_view value) {
  // The folder is made before the trust check, because for the temp fallback that check examines
  // the folder itself.
  if (!platform::create_private_dirs(file.parent_path())) return false;
  if (!trusted_location(file)) return false;
  return platform::write_file_atomic(file, value);
}

std::string resolve_flow_bridge_token() {
  // env_text has already rejected blank values; only the surrounding whitespace is trimmed here.
  if (auto env = env_text("TIDEWELL_FLOW_BRIDGE_TOKEN")) return std::string(text::trim(*env));

  const fs::path settings_file = app_settings_dir() / token_file_name;
  if (auto stored = read_setting_file(settings_file)) return *stored;

  // Legacy folders are tried in this order; the token also looks in "tidewell". A legacy file is
  // deleted only after the copy is written. If the write fails, the legacy token is still used,
  // and the next start finds it in the same place.
  for (const fs::path& legacy : {studio_settings_dir(), former_settings_dir(), base_dir() / "tidewell"}) {
    const fs::path legacy_file = legacy / token_file_name;
    auto token = read_setting_file(legacy_file);
    if (!token) continue;
    if (write_setting_file(settings_file, *token)) {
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

std::optional<std::string> resolve_flow_output_dir() {
  if (auto stored = read_setting_file(app_settings_dir() / output_dir_file_name)) {
    // A stored folder that no longer exists is logged and passed over. The fallback chosen next
    // then overwrites the stored setting.
    if (is_existing_folder(*stored)) return stored;
    logf("[FlowBridge] stored output_dir does not exist; resetting to default: {}", text::debug_quote(*stored));
  }

  for (const fs::path& legacy : {studio_settings_dir(), former_settings_dir()}) {
    const fs::path legacy_file = legacy / output_dir_file_name;
    auto folder = read_setting_file(legacy_file);
    if (!folder || !is_existing_folder(*folder)) continue;
    // The legacy copy goes only once the setting is safe in the settings folder.
    if (store_flow_output_dir(*folder)) {
      std::error_code ignored;
      fs::remove(legacy_file, ignored);
    }
    return folder;
  }

  // The Downloads default is stored, so later starts read it from the settings file.
  if (auto downloads = default_downloads_dir()) {
    (void)store_flow_output_dir(*downloads);
    logf("[FlowBridge] output_dir defaulted to Downloads: {}", *downloads);
    return downloads;
  }
  return std::nullopt;
}

void save_flow_output_dir(std::string_view text) { (void)store_flow_output_dir(text); }

}  // namespace corvane::app
