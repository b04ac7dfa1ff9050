// The user's well-known folders, read from the environment anew at every call (tests change it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// An environment variable's value as it is; nullopt when unset.
std::optional<std::string> env_value(const char* name);
// A Windows-named variable keeps its meaning when set to valid text that is not blank.
std::optional<std::string> env_text(const char* name);
// Removes the variable from the process environment, so that no process started later inherits it. Not
// safe while another thread reads the environment: start-up only.
void remove_env(const char* name);

// The variable that hands the program its bridge token. The settings read it at start-up; the child
// processes are never handed it.
inline constexpr const char* FLOW_BRIDGE_TOKEN_VARIABLE = "TIDEWELL_FLOW_BRIDGE_TOKEN";

// $HOME when set and not empty.
std::optional<std::filesystem::path> home_dir();
// An XDG base-directory variable, counted only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* variable);
// The variable, else `fallback` under the home folder (under "/" without one).
std::filesystem::path xdg_dir_or(const char* variable, const std::filesystem::path& fallback);

// Where the settings folders live: $LOCALAPPDATA when set, valid and not blank (used untrimmed); else
// $XDG_DATA_HOME; else $HOME/.local/share; else private_temp_base().
std::filesystem::path settings_base_dir();
// "corvane-<uid>" under the system temp folder: the last resort for settings, trusted only while it is
// a private folder of our own.
std::filesystem::path private_temp_base();

// $USERPROFILE/Downloads when USERPROFILE is set; else the XDG download folder; else $HOME/Downloads.
// Only a folder that exists, named by valid UTF-8.
std::optional<std::string> default_downloads_dir();

// Whether `path` is `folder` or lies inside it, name by name as written (both absolute and normalised;
// a trailing separator of `folder` is passed over). Nothing is looked up.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace corvane::platform
