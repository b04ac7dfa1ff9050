// Small files that only the user may read: the settings folder and its files, and the random source
// for secrets. Their content is replaced through platform/staged_files.hpp. Paths are native; no
// function throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/regular_files.hpp"

namespace corvane::platform {

// Any thread. Creates `dir` and every missing parent, each new folder readable by the user only.
// Fails with the system's error text when `dir` is not a folder afterwards (following links).
Status make_private_dirs(const std::filesystem::path& dir);

// Any thread. The whole content of a regular file; nullopt when it is missing, unreadable, not a
// regular file, a link (links in place of a settings file are not followed), or longer than `max_bytes`.
std::optional<std::string> read_file_no_follow(const std::filesystem::path& file,
                                               std::size_t max_bytes = static_cast<std::size_t>(-1));

// True when `dir` itself (not a link) is a folder owned by this user that others cannot open.
bool is_own_private_dir(const std::filesystem::path& dir);

// What stands at `dir` itself (a link is not followed).
enum class FolderOwner {
  missing,     // nothing, or it cannot be queried
  ours,        // a folder of this user
  link,        // a symbolic link, wherever it points
  foreign,     // a folder of another user
  not_folder,  // a file or anything else
};
FolderOwner folder_owner(const std::filesystem::path& dir);

// Any thread. Takes from `path` every permission bit that `mode` lacks (0700 on a folder with 0755 gives
// 0700; 0400 stays 0400) when it is a folder or regular file of this user; a link is not followed and
// anything else is left alone. True when the modes were changed.
bool restrict_modes(const std::filesystem::path& path, unsigned mode);

// Any thread. Creates `dir` and every missing parent (new folders user-only), then requires `dir` itself
// to be a real folder (not a link) owned by this user: in a temp folder that others share, a folder they
// made or a link they planted must not be used. An existing folder of this user's that others may open
// is closed to them. The error text is the system's, or says why an existing folder is refused.
Status make_own_private_dir(const std::filesystem::path& dir);

// Any thread. Creates a new empty file that only the user may read and write. False when the name is
// taken by anything (a link too: it is not followed); the system's error text on any other failure.
Result<bool> create_new_private_file(const std::filesystem::path& file);

// Any thread. Adds `bytes` to the end of `file` (a new one only the user may read when missing) in one
// write, which a writer in another process never splits; the file's size afterwards. A link or anything
// but a regular file of this user's is refused.
Result<std::uint64_t> append_private_file(const std::filesystem::path& file, std::string_view bytes);

// Whether a lock another holder has is waited for, or given up at once.
enum class LockWait { wait, give_up };

// Any thread. Waits until no other holder (in any process) has `file` locked, and holds it locked until
// the result goes; with LockWait::give_up, a lock held elsewhere gives nullptr at once instead. The file is
// made when missing, only the user may read it, and a link is refused.
Result<std::unique_ptr<FileHandle>> lock_private_file(const std::filesystem::path& file,
                                                      LockWait wait = LockWait::wait);

// The effective user id in decimal.
std::string user_id_text();

// `count` bytes from the system's random source, as lower-case hex (2 × count characters).
std::string random_hex(std::size_t count);

}  // namespace corvane::platform
