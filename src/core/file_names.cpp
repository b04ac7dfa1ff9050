/*
 * Turns outside text into file or folder names one Unicode scalar value at a time. The ASCII
 * sanitiser keeps a narrow set of characters and replaces the rest, and is_plain_file_name accepts
 * only names that sanitiser would leave as they are. sanitize_folder_name chains format-character
 * removal, the Windows replacement and trimming.
 */
#include "core/file_names.hpp"

#include "core/text.hpp"

namespace corvane::file_names {
namespace {

bool is_kept_ascii_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string sanitize_ascii_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // An invalid sequence decodes to one U+FFFD per maximal subpart, so it becomes one "_" as well.
  for (char32_t c : text::to_utf32(name)) out.push_back(is_kept_ascii_char(c) ? static_cast<char>(c) : '_');
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty()) return false;
  // Names made only of dots, such as "..", pass the sanitiser unchanged, so they are refused here.
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return sanitize_ascii_file_name(name) == name;
}

std::string sanitize_windows_file_name(std::string_view name) {
  std::u32string chars = text::to_utf32(name);
  for (char32_t& c : chars) {
    // Covers the C0 controls, DEL and the C1 controls.
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) c = U'_';
  }
  return text::from_utf32(chars);
}

std::string sanitize_folder_name(std::string_view name) {
  std::u32string chars = text::to_utf32(name);
  // Format characters are dropped before trimming, so an invisible one at an end cannot shield
  // dots or spaces: "  ..Notes: 2.. " becomes "Notes_ 2".
  std::erase_if(chars, text::is_format_char);
  std::string replaced = sanitize_windows_file_name(text::from_utf32(chars));
  std::string_view trimmed = text::trim(replaced);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

}  // namespace corvane::file_names
