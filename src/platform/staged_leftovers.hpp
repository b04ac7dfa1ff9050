// What staged writes that never finished leave beside their targets (platform/staged_files.hpp), and the
// two start-up sweeps that remove it: by recorded identity wherever other users may write, by name alone
// in the program's own folders. Each removes only what no running writer holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/folder_identity.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

// Whether `name` has the form of a private folder's name.
bool is_private_folder_name(std::string_view name);

// A write keeps its lock; a staged file that nobody holds and that has been left unchanged this long was
// left by a writer that ended without finishing (the wait covers only the moment between a staged
// file's creation and its lock).
inline constexpr std::chrono::seconds LEFTOVER_STAGED_QUIET{10};

// Any thread. For the program's own folders, where nobody else can place anything: removes from `folder`
// itself the staged files that no running writer holds, known by their names alone: private folders of
// this user's alone (with what they hold) and regular files of this user with a staged file's name,
// unlocked and unchanged for `quiet`. A file written in place goes with the lock that names it. A staged
// file still held (by this process or another copy of the program) is left alone, and so are links, other
// names, folders open to others and a folder that is itself a link. Nothing is removed from a folder of
// another user (sticky or not: its owner may rename anything in it), nor from one others may write in
// unless it is sticky, so that they cannot rename what is ours. Returns how many staged files were removed.
std::size_t remove_staged_files_by_name(const std::filesystem::path& folder,
                                        std::chrono::seconds quiet = LEFTOVER_STAGED_QUIET);
// The same in a folder already held (walked to, or reached from one held without a link), whatever its
// path leads to now.
std::size_t remove_staged_files_by_name(const HeldFolder& folder, std::chrono::seconds quiet = LEFTOVER_STAGED_QUIET);

enum class RecordedFolder {
  removed,  // it was there, nobody held it, and it is gone now with what it held
  gone,     // nothing of that identity bears the name: the record may go
  kept,     // still held by a running writer, or it could not be looked at: the record stays
};

// Any thread. For every recorded private folder of `folder`: removes it when the entry of its name in
// `folder` is that very folder (same identity), a folder of this user's alone and not held by a running
// writer; what it holds is removed by descriptor from the held folder, a link inside removed and never
// followed. Nothing else is entered. One outcome per record, in order.
std::vector<RecordedFolder> remove_recorded_private_folders(const std::filesystem::path& folder,
                                                            const std::vector<FolderIdentity>& recorded);

}  // namespace corvane::platform
