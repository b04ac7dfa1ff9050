// Where the program keeps the files it works with: only in folders the user alone can write, so that no
// name another user takes first in a shared folder (the system temp folder) decides where the program
// works, or stops a feature. Files kept from one run to the next (caches) live in the program's folder
// in the user's cache folder; the others in the program's folder in the user's runtime folder, or, when
// there is none, in a folder made for this run under a random name in the system temp folder and removed
// when the run ends. Paths are native; the environment is read anew at every call (tests change it).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

// The name of the program's folder in the user's cache and runtime folders.
inline constexpr std::string_view PROGRAM_FOLDER = "corvane";

// A folder's *_location is where it is, neither made nor checked (for looking at what it holds); the
// folder itself (cache_folder, work_folder) is made when missing and checked before it is handed out.

// PROGRAM_FOLDER under $XDG_CACHE_HOME, else under ~/.cache; nullopt with neither. Beside, never inside,
// the web view's cache folder: the local-file protocol refuses that one, and the page reads the caches
// kept here through it.
std::optional<std::filesystem::path> cache_folder_location();

// PROGRAM_FOLDER under $XDG_RUNTIME_DIR when that is a real folder of this user's that others cannot
// open; nullopt otherwise.
std::optional<std::filesystem::path> runtime_work_folder_location();

// Any thread. The program's cache folder (cache_folder_location()), made when missing and used only as a
// folder of this user's alone (make_own_private_dir); without a cache or home folder, the working folder.
Result<std::filesystem::path> cache_folder();

// Any thread. The folder for files of this run: runtime_work_folder_location() when it is, or can be made,
// a folder of this user's alone; else a folder of this run's own in the system temp folder ("corvane-run-"
// and 16 hex digits, 0700), made on first use and used for the rest of the run while its name still leads
// to it. The error text is the system's. Fails once remove_run_folders() has run.
Result<std::filesystem::path> work_folder();

// Whether `folder` (absolute) is, or lies in, a folder made for this run in the temp folder.
bool in_run_folder(const std::filesystem::path& folder);

// Main thread, at exit, once nothing writes there any more: removes the folders made for this run in
// the temp folder, with what they hold, and makes no new one afterwards.
void remove_run_folders();

// Any thread, start-up. Removes from the system temp folder the folders that earlier runs made for
// themselves and left behind: a run that was killed does not remove its own. Only folders of this user's
// alone that carry the mark the program put in them when it made them (their identity, as
// platform/folder_identity.hpp writes it), and that no running copy of the program holds, are removed;
// anything else bearing such a name is left alone. Returns how many were removed.
std::size_t remove_leftover_run_folders();

}  // namespace corvane::platform
