// The settings folder and the start-up bridge settings.
//
// Base folder: $LOCALAPPDATA when set, valid UTF-8 and not blank (used untrimmed); else $XDG_DATA_HOME;
// else $HOME/.local/share; else a folder of this user's own under the temp folder. Read anew at
// every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

std::filesystem::path app_settings_dir();      // "Corvane" under the base folder; never created here
std::filesystem::path studio_settings_dir();   // legacy "Corvane Studio"
std::filesystem::path former_settings_dir();   // legacy "Tarnix"
// $USERPROFILE/Downloads when USERPROFILE is set; else the XDG download folder; else $HOME/Downloads.
// Only a folder that exists.
std::optional<std::string> default_downloads_dir();

// Start-up step 1: the bridge token (never logged).
std::string resolve_flow_bridge_token();
// Start-up step 2: the bridge output folder, with its two log lines.
std::optional<std::string> resolve_flow_output_dir();
// Writes flow-output-dir.txt (creating the settings folder); failures are ignored.
void save_flow_output_dir(std::string_view text);

// The settings file format: whole content, UTF-8, trimmed on reading; absent when missing, unreadable,
// not UTF-8 or blank. Writes are atomic (temporary file + rename), folder 0700, file 0600; the folder
// and its missing parents are created. A link in place of a settings file is neither read nor followed.
std::optional<std::string> read_setting_file(const std::filesystem::path& file);
bool write_setting_file(const std::filesystem::path& file, std::string_view value);

}  // namespace corvane::app
