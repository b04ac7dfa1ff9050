// What the POSIX backends share for removing a folder of the program's: by descriptor only, so that a
// link met inside is removed, never followed, whatever another user does to the names meanwhile.
#pragma once

namespace corvane::platform {

// The entry `name` of the folder open as `dir` removed, a folder with what it holds, `depth` levels down.
void remove_entry(int dir, const char* name, int depth);
// Everything in the folder open as `dir` removed, subfolders `depth` levels down included.
void empty_folder(int dir, int depth);

}  // namespace corvane::platform
