// The folders the program stages files in, remembered across runs in the settings folder with the private
// folders it made there: a program that was killed may have left a staged file in any of them (the folders
// the user picked for exports, scene saves and speech audio too), and start-up removes such leftovers. In
// those folders other users may write, so only a private folder whose identity is on record is removed,
// never anything that merely bears such a name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/folder_identity.hpp"

namespace corvane::config {

// The list's file in the settings folder: records each followed by a NUL (a path holds anything but a
// NUL). A record that is an absolute path remembers that folder; one that starts with '=' names a private
// folder made in the folder of the record before it; '+' and '-' records, each ending in the folder's
// path, say that a private folder was made there or removed again. Folders are in the order they were
// last staged in, the oldest first. Records of other forms are skipped, so a list of paths alone (as
// older versions wrote it) reads as folders with no private folders on record, and older versions read
// this one's folders.
inline constexpr std::string_view STAGING_FOLDERS_FILE = "staging-folders.list";
// Writers of the list in several processes take turns through this file's lock.
inline constexpr std::string_view STAGING_FOLDERS_LOCK = "staging-folders.lock";
// Folders remembered at most: those first used longest ago make room.
inline constexpr std::size_t MAX_STAGING_FOLDERS = 128;
// Private folders on record per folder at most: the oldest make room.
inline constexpr std::size_t MAX_RECORDED_PRIVATE_FOLDERS = 64;

// Start-up, before anything is staged: from now on every private folder the staged-file service makes is
// on record before the first file is made in it, and its record goes when the service has removed it.
void remember_staging_folders();

// Any thread. A private folder made in `folder` (absolute) put on record, or (made false) its record
// removed; a record is one small write at the list's end, and the list is written anew, atomically, only
// once it has grown long.
Status record_private_folder(const std::filesystem::path& folder, const platform::FolderIdentity& box, bool made);

struct RememberedFolder {
  std::filesystem::path folder;
  std::vector<platform::FolderIdentity> recorded;  // oldest first
  bool operator==(const RememberedFolder&) const = default;
};

// The remembered folders, oldest first, with the private folders on record in each.
std::vector<RememberedFolder> remembered_staging_folders();

// Any thread but one that must not wait on a remembered folder (it may be on a mount that hangs): start-up
// runs it in a process of its own. Removes every private folder on record that no running writer holds
// (platform::remove_recorded_private_folders), forgets the records of those gone, and the folders that no
// longer are folders. Returns how many private folders were removed.
std::size_t remove_leftovers_in_staging_folders();

}  // namespace corvane::config
