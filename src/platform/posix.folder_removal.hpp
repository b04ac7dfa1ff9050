// What the POSIX backends share for removing a folder of the program's: by descriptor only, so that a
// link met inside is removed, never followed, whatever another user does to the names meanwhile.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace corvane::platform {

// How deep the program and its children nest folders in a private folder of ours that is removed.
inline constexpr int kPrivateFolderDepth = 8;

// The names in the folder open as `dir`, "." and ".." aside; none when it cannot be read.
std::vector<std::string> entry_names(int dir);
// The entry `name` of the folder open as `dir` removed, a folder with what it holds, `depth` levels down.
void remove_entry(int dir, const char* name, int depth);
// Everything in the folder open as `dir` removed, subfolders `depth` levels down included.
void empty_folder(int dir, int depth);
// Our private folder open as `dir`, emptied, then removed from `parent` if `name` there still leads to it:
// a folder another user put in its place is theirs (and ours stays, empty, where they moved it).
bool remove_private_folder(int parent, const std::string& name, int dir);
// A folder this user alone may enter, and not a link.
bool is_private_folder(const struct stat& st);

}  // namespace corvane::platform
