// File and folder names made from outside text: the rules that decide what a name from a page, a task
// or a URL becomes before it is joined to a folder.
#pragma once

#include <string>
#include <string_view>

namespace corvane::file_names {

// Per scalar value: [A-Za-z0-9._-] kept, anything else one "_" ("." and ".." come back unchanged).
std::string sanitize_ascii_file_name(std::string_view name);
// Not empty, not only dots, no NUL, and equal to its sanitised form.
bool is_plain_file_name(std::string_view name);

// Per scalar value: control characters (U+0000-U+001F, U+007F-U+009F) and " * / : < > ? \ | become "_";
// everything else stays, so the name keeps its length in scalar values. Nothing is trimmed.
std::string sanitize_windows_file_name(std::string_view name);
// Format characters (text::is_format_char) dropped, then sanitize_windows_file_name, then white space and
// then "." trimmed at both ends; may come back empty.
std::string sanitize_folder_name(std::string_view name);

}  // namespace corvane::file_names
