// The folders the program stages files in, remembered across runs in the settings folder: a program that
// was killed may have left a staged file in any of them (the folders the user picked for exports, scene
// saves and speech audio too), and start-up looks for such leftovers there.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/staged_files.hpp"

namespace corvane::config {

// The list's file in the settings folder: each folder's path followed by a NUL (a path holds anything but
// a NUL), the oldest first.
inline constexpr std::string_view STAGING_FOLDERS_FILE = "staging-folders.list";
// Folders remembered at most: those first used longest ago make room.
inline constexpr std::size_t MAX_STAGING_FOLDERS = 128;

// Start-up, before anything is staged: from now on every folder the staged-file service writes in is
// remembered before the first file is made there.
void remember_staging_folders();

// Any thread. `folder` (absolute) remembered as the newest; the file is written atomically, 0600.
Status remember_staging_folder(const std::filesystem::path& folder);

// The remembered folders, oldest first.
std::vector<std::filesystem::path> remembered_staging_folders();

// Any thread, start-up. Removes the leftovers in every remembered folder
// (platform::remove_leftover_staged_files) and forgets the folders that no longer are folders. Returns
// how many leftovers were removed.
std::size_t remove_leftovers_in_staging_folders(std::chrono::seconds quiet = platform::LEFTOVER_STAGED_QUIET);

}  // namespace corvane::config
