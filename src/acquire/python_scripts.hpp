// Where the video-site scripts are found: in a development checkout beside the desktop project, or
// somewhere under the installed resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"

namespace corvane::acquire {

// Names the desktop project's source folder in a development checkout; read on every search.
inline constexpr std::string_view kDevSourceDirVariable = "CORVANE_DEV_SOURCE_DIR";

struct ScriptPlaces {
  std::optional<std::filesystem::path> resource_dir;  // none when the program's folder is unknown
  // Only a development build takes the development variable: elsewhere whoever sets the environment
  // would choose which Python file runs.
  bool dev_build = false;
  // The resource tree stays as it is while the program runs (a release build's resources): one walk
  // looks for every script at once and what it found is kept for the program's life. The fixed places
  // are still looked at on every search, so a script put there later is found.
  bool fixed_tree = false;
};

// `<executable folder>/resources`, whether this is a development build, and a fixed tree otherwise.
ScriptPlaces script_places(const shell::AppHandle& app);

// The first "{script_name}.py" that is a regular file (links followed): the development candidate, the
// fixed places under the resource folder, then the whole resource tree. When none is, the development
// candidate that was missing, or nothing.
std::optional<std::filesystem::path> locate_youtube_script(const ScriptPlaces& places, std::string_view script_name);

// The first regular file called exactly `name` in the tree below `dir`, depth first in listing order.
// Folder links are followed, but no folder is searched twice and the walk stops at a fixed depth.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& dir, std::string_view name);
// The same for several names in one walk, which ends as soon as every name has been found.
std::vector<std::optional<std::filesystem::path>> find_files_recursive(const std::filesystem::path& dir,
                                                                       const std::vector<std::string>& names);

// "{}.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources." and, when the
// resource folder is known, " resource_dir={}".
std::string script_not_found_message(std::string_view script_name, const ScriptPlaces& places);

// True when the located script can be run: a regular file, links followed.
bool is_script_file(const std::filesystem::path& path);

}  // namespace corvane::acquire
