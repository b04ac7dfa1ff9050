// Names looked at and changed inside a folder held open (walked_paths.hpp): whatever is done to the
// folder's path meanwhile, the work stays in that very folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

enum class Links { not_followed, followed };

// What a name is (a regular file, a folder, a link, a FIFO, ...), and which file: its
// identity's text without a name (platform/folder_identity.hpp), the same for the same file however it is
// reached, as HeldFolder::identity. not_found, with no identity, when the system cannot look at it.
struct EntryStatus {
  std::filesystem::file_type type = std::filesystem::file_type::not_found;
  std::string identity;
  bool ours = false;  // it belongs to this process's user
};

// Any thread. `name` in `folder`; a link there is followed only when asked.
EntryStatus entry_status(const HeldFolder& folder, const std::string& name, Links links);

// Any thread. What `path` names now, every link followed.
EntryStatus path_status_of(const std::filesystem::path& path);

// Any thread. The folder `name` (a plain name) in `folder`, held, its path folder.path() / name; a link
// there is not followed, whoever owns it: it is no folder here. The error is the system's text.
Result<HeldFolder> folder_in(const HeldFolder& folder, const std::string& name);

// Any thread. Every folder in `folder` whose name starts with `prefix`, each held as folder_in holds it;
// none when `folder` cannot be read.
std::vector<HeldFolder> folders_in(const HeldFolder& folder, std::string_view prefix = {});

// Any thread. `from` renamed to `to`, both names in `folder`: a file at `to` is replaced in one step, and a
// link at either is not followed. The error is the system's text.
Status rename_in(const HeldFolder& folder, const std::string& from, const std::string& to);

}  // namespace corvane::platform
