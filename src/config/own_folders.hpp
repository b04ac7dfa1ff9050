// The program's own folders: the settings folder (the bridge token among its files) and the web view's
// data and cache folders (its cookie store among theirs). A page names files freely; nothing in these
// folders may reach it, whether through the local-file protocol or a command that reads or copies a file
// the page names.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/regular_files.hpp"

namespace corvane::config {

// What names the program's per-user folders of the web view.
inline constexpr std::string_view APP_IDENTIFIER = "com.harborlane.desktop";

// The web view's folders: APP_IDENTIFIER under $XDG_DATA_HOME (else ~/.local/share) and under
// $XDG_CACHE_HOME (else ~/.cache). Read anew at every call; never created here.
std::filesystem::path web_data_dir();
std::filesystem::path web_cache_dir();

// The settings folder and the web view's two folders, each with links and ".." resolved as far as it
// exists.
std::vector<std::filesystem::path> own_folders();

// Whether `location` (links and ".." resolved, as platform::OpenedFile::location) lies in one of
// `folders` (resolved the same way). An unknown (empty) location counts as inside: it cannot be cleared.
bool in_own_folder(const std::filesystem::path& location, const std::vector<std::filesystem::path>& folders);

// A file a page names, opened for reading as platform::open_walked_file does (its path walked, a link
// followed only when it is this user's or root's, a regular file only, checked on the open file, never
// waiting on a FIFO), and refused with the system's text for a denied read ("Permission denied") when it
// lies in one of the program's own folders.
Result<platform::OpenedFile> open_page_file(const std::filesystem::path& file);

}  // namespace corvane::config
