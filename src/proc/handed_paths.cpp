#include "proc/handed_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "platform/folder_entries.hpp"

namespace corvane::proc {

namespace {

// "/dev/fd/3" at the start of "/dev/fd/35" is not that name: the child means descriptor 35, which it was
// not handed.
bool goes_on_as_a_number(std::string_view text, std::string_view given) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return text.size() > given.size() && digit(given.back()) && digit(text[given.size()]);
}

// `text` with every given name put back as the user's; `aliases` the longest given name first. In a JSON
// text the user's name is written as a JSON string holds it.
std::string in_user_terms(std::string_view text, const std::vector<FileAlias>& aliases, bool in_json) {
  std::string out;
  while (!text.empty()) {
    const auto found = std::find_if(aliases.begin(), aliases.end(), [&](const FileAlias& alias) {
      return !alias.given.empty() && text.starts_with(alias.given) && !goes_on_as_a_number(text, alias.given);
    });
    if (found == aliases.end()) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    if (in_json) {
      std::string quoted;
      json::append_string(quoted, found->users);
      out.append(quoted, 1, quoted.size() - 2);
    } else {
      out += found->users;
    }
    text.remove_prefix(found->given.size());
  }
  return out;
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
  std::string folder = handed.users;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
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
  // After those as long as it: of two given the same name, the first handed is the one put back.
  const auto at = std::upper_bound(aliases_.begin(), aliases_.end(), alias.given.size(),
                                   [](std::size_t size, const FileAlias& other) { return size > other.given.size(); });
  aliases_.insert(at, std::move(alias));
}

const HandedFolder* HandedPaths::folder_named(const std::filesystem::path& path) const {
  if (text::has_nul(path.native())) return nullptr;
  const std::string identity = platform::path_status_of(path.empty() ? std::filesystem::path(".") : path).identity;
  if (identity.empty()) return nullptr;
  for (const HandedFolder& folder : folders_) {
    if (folder.identity == identity) return &folder;
  }
  return nullptr;
}

std::string HandedPaths::in_user_terms(std::string_view text) const {
  return proc::in_user_terms(text, aliases_, false);
}

std::string HandedPaths::json_text_in_user_terms(std::string_view text) const {
  return proc::in_user_terms(text, aliases_, true);
}

Json HandedPaths::json_in_user_terms(const Json& value) const {
  if (value.is_string()) return in_user_terms(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(json_in_user_terms(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[in_user_terms(key)] = json_in_user_terms(item);
    return out;
  }
  return value;
}

}  // namespace corvane::proc
