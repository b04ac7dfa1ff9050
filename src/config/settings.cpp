#include "config/settings.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/atomic_files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view token_file_name = "flow-bridge-token.txt";
constexpr std::string_view output_dir_file_name = "flow-output-dir.txt";

// Under the shared temp folder anyone could have made the folder first and planted a token: only a
// private folder of our own is trusted there.
bool trusted_location(const fs::path& file) {
  fs::path fallback = platform::private_temp_base();
  auto [end, unused] = std::mismatch(fallback.begin(), fallback.end(), file.begin(), file.end());
  (void)unused;
  if (end != fallback.end()) return true;
  return platform::is_own_private_dir(fallback);
}

bool is_existing_folder(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(fs::path(std::string(path)), ec);
}

bool store_flow_output_dir(std::string_view text) {
  return write_setting_file(app_settings_dir() / output_dir_file_name, text);
}

}  // namespace

fs::path app_settings_dir() { return platform::settings_base_dir() / "Corvane"; }
fs::path studio_settings_dir() { return platform::settings_base_dir() / "Corvane Studio"; }
fs::path former_settings_dir() { return platform::settings_base_dir() / "Tarnix"; }

std::optional<std::string> read_setting_file(const fs::path& file) {
  if (!trusted_location(file)) return std::nullopt;
  auto content = platform::read_file_no_follow(file);
  if (!content || !text::utf8_valid(*content)) return std::nullopt;
  std::string_view value = text::trim(*content);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool write_setting_file(const fs::path& file, std::string_view value) {
  if (!platform::create_private_dirs(file.parent_path())) return false;
  if (!trusted_location(file)) return false;
  return platform::write_file_atomic(file, value, platform::FileAccess::user_only).has_value();
}

std::string resolve_flow_bridge_token() {
  if (auto env = platform::env_text("TIDEWELL_FLOW_BRIDGE_TOKEN")) return std::string(text::trim(*env));

  const fs::path settings_file = app_settings_dir() / token_file_name;
  if (auto stored = read_setting_file(settings_file)) return *stored;

  for (const fs::path& legacy : {studio_settings_dir(), former_settings_dir(), platform::settings_base_dir() / "tidewell"}) {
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

  if (auto downloads = platform::default_downloads_dir()) {
    (void)store_flow_output_dir(*downloads);
    logf("[FlowBridge] output_dir defaulted to Downloads: {}", *downloads);
    return downloads;
  }
  return std::nullopt;
}

void save_flow_output_dir(std::string_view text) { (void)store_flow_output_dir(text); }

}  // namespace corvane::config
