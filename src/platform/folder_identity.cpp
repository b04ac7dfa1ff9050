/*
 * Turns a folder identity into its space-separated text form and reads it back, and compares a
 * recorded identity with one found now. identity_text writes device, inode, birth time and an
 * optional name; read_identity_text takes them in that order through take_number and take_space.
 */
#include "platform/folder_identity.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace corvane::platform {
namespace {

// A number of `text`'s start, ended by a space or by the text's end; the space stays.
template <class Number>
bool take_number(std::string_view& text, Number& out) {
  const std::size_t end = std::min(text.find(' '), text.size());
  const auto [last, error] = std::from_chars(text.data(), text.data() + end, out);
  // The number must fill its whole field: "12x 3" fails because parsing stops at 'x', and an empty
  // field (end 0) fails too.
  if (error != std::errc() || end == 0 || last != text.data() + end) return false;
  text.remove_prefix(end);
  return true;
}

bool take_space(std::string_view& text) {
  if (!text.starts_with(' ')) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

bool is_same_folder(const FolderIdentity& recorded, const FolderIdentity& found) {
  return recorded.device == found.device && recorded.inode == found.inode && recorded.name == found.name &&
         (recorded.born_ns == 0 || recorded.born_ns == found.born_ns);
}

std::string identity_text(const FolderIdentity& identity) {
  std::string text =
      std::to_string(identity.device) + ' ' + std::to_string(identity.inode) + ' ' + std::to_string(identity.born_ns);
  if (!identity.name.empty()) text += ' ' + identity.name;
  return text;
}

std::optional<FolderIdentity> read_identity_text(std::string_view& text) {
  // Parsing works on a copy, so `text` is left unchanged when nullopt is returned.
  std::string_view rest = text;
  FolderIdentity identity;
  if (!take_number(rest, identity.device) || !take_space(rest) || !take_number(rest, identity.inode) ||
      !take_space(rest) || !take_number(rest, identity.born_ns)) {
    return std::nullopt;
  }
  // The name is optional; without a following space, whatever comes next stays in `text` for the
  // caller.
  if (take_space(rest)) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    identity.name = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  text = rest;
  return identity;
}

}  // namespace corvane::platform
