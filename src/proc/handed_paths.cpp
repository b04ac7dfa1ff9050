#include "proc/handed_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/folder_entries.hpp"

namespace corvane::proc {

namespace {

// A byte of a file name as a child writes one in a path: what it is made of in practice, and every byte of
// a character beyond ASCII (a name in another script).
bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c >= 0x80;
}

// Whether the given name at `at` is a whole path of the text, not part of a longer one: "/dev/fd/3" is
// not in "/srv/dev/fd/3" nor in "/dev/fd/35" or "/dev/fd/3.part", where the child means what it was not
// handed. A name it was handed followed by "/" and more names is that folder's, and one that ends a
// sentence is whole before its period.
bool stands_whole(std::string_view text, std::size_t at, std::string_view given) {
  if (at > 0) {
    const auto before = static_cast<unsigned char>(text[at - 1]);
    if (name_byte(before) || before == '/') return false;
  }
  if (given.back() == '/') return true;
  std::size_t after = at + given.size();
  while (after < text.size() && text[after] == '.') ++after;
  return after == text.size() || !name_byte(static_cast<unsigned char>(text[after]));
}

// The user's name of a folder as a child's name for it reads once put back: without the "/" it may end in.
std::string folder_text(std::string users) {
  while (users.size() > 1 && users.back() == '/') users.pop_back();
  return users;
}

// A refusal names its path already; the system's own texts do not.
Error naming(const std::string& path, Error error) {
  if (error.refused) return error;
  return fail(fmt::format("{}: {}", path, error.message));
}

}  // namespace

Result<HandedFolder> HandedPaths::folder(const std::string& path, platform::MissingFolders missing) {
  auto walked = platform::walk_to_folder(path, missing);
  if (!walked) return naming(path, std::move(walked).error());
  auto held = std::make_shared<const platform::HeldFolder>(std::move(*walked));
  HandedFolder handed{held, platform::held_path(held->native()).native(), path, held->identity()};
  add(handed);
  return handed;
}

void HandedPaths::folder_held_elsewhere(std::string given, std::string users, std::string identity) {
  add(HandedFolder{nullptr, std::move(given), std::move(users), std::move(identity)});
}

void HandedPaths::add(HandedFolder handed) {
  // The child joins names to the folder with a "/": "<given>/<name>" reads "<users>/<name>" whether or
  // not the user's text ended in one.
  const std::string folder = folder_text(handed.users);
  add({handed.given + "/", folder == "/" ? folder : folder + "/"});
  add({handed.given, folder});
  folders_.push_back(std::move(handed));
}

Result<std::string> HandedPaths::file(const std::string& path, Opener open) {
  auto opened = open(path);
  if (!opened) return naming(path, std::move(opened).error());
  return file(opened->handle, path);
}

std::string HandedPaths::file(std::shared_ptr<const platform::FileHandle> file, std::string users) {
  std::string given = platform::held_path(file->native()).native();
  files_.push_back(std::move(file));
  add({given, std::move(users)});
  return given;
}

void HandedPaths::alias(std::string given, std::string users) { add({std::move(given), std::move(users)}); }

void HandedPaths::add(FileAlias alias) {
  if (alias.given.empty()) return;
  starts_[static_cast<unsigned char>(alias.given.front())] = true;
  // After those as long as it: of two given the same name, the first handed is the one put back.
  const auto at = std::upper_bound(aliases_.begin(), aliases_.end(), alias.given.size(),
                                   [](std::size_t size, const FileAlias& other) { return size > other.given.size(); });
  aliases_.insert(at, std::move(alias));
}

const HandedFolder* HandedPaths::folder_named(const std::filesystem::path& path) const {
  if (text::has_nul(path.native())) return nullptr;
  for (const HandedFolder& folder : folders_) {
    if (path.native() == folder_text(folder.users)) return &folder;
  }
  const std::string identity = platform::path_status_of(path.empty() ? std::filesystem::path(".") : path).identity;
  if (identity.empty()) return nullptr;
  for (const HandedFolder& folder : folders_) {
    if (folder.identity == identity) return &folder;
  }
  return nullptr;
}

std::optional<std::string> HandedPaths::put_back(std::string_view text, TextForm form) const {
  if (aliases_.empty()) return std::nullopt;
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out`
  bool in_string = false;  // JSON form: inside a string of the line
  bool escaped = false;    // ... right after its backslash
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (form == TextForm::json) {
      const bool was_escaped = escaped;
      escaped = false;
      if (in_string && was_escaped) continue;  // an escaped character starts no name
      if (in_string && c == '\\') {
        escaped = true;
        continue;
      }
      if (c == '"') {
        in_string = !in_string;
        continue;
      }
    }
    if (!starts_[static_cast<unsigned char>(c)]) continue;
    const std::string_view rest = text.substr(i);
    const auto found = std::find_if(aliases_.begin(), aliases_.end(), [&](const FileAlias& alias) {
      return rest.starts_with(alias.given) && stands_whole(text, i, alias.given);
    });
    if (found == aliases_.end()) continue;
    if (!out) out.emplace().reserve(text.size() + found->users.size());
    out->append(text.substr(copied, i - copied));
    if (in_string) {
      std::string quoted;
      json::append_string(quoted, found->users);
      out->append(quoted, 1, quoted.size() - 2);
    } else {
      out->append(found->users);
    }
    // Where the scan goes on, a line that is not JSON after all is as inside or outside a string as the
    // child left it.
    if (form == TextForm::json) in_string ^= std::count(found->given.begin(), found->given.end(), '"') % 2 == 1;
    i += found->given.size() - 1;
    copied = i + 1;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace corvane::proc
