#include "proc/handed_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/folder_entries.hpp"
#include "platform/work_folders.hpp"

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

// What is wrong with the file a child reported, naming it as the user knows it.
Error not_made(const std::string& shown, std::string_view why) { return fail(fmt::format("{} {}", shown, why)); }

// The file `name` in `folder`, believed to be one the child made: a regular file of the user's own, there
// and not through a link.
Status check_made(const platform::HeldFolder& folder, const std::string& name, const std::string& shown) {
  const platform::EntryStatus found = platform::entry_status(folder, name, platform::Links::not_followed);
  if (found.type == std::filesystem::file_type::not_found) {
    return fail(fmt::format("{}: {}", shown, std::make_error_code(std::errc::no_such_file_or_directory).message()));
  }
  if (found.type != std::filesystem::file_type::regular) return not_made(shown, "is not a regular file");
  if (!found.ours) return not_made(shown, "is a file of another user");
  return {};
}

}  // namespace

std::string handed_file_name(std::string_view users_path) {
  std::string name = std::filesystem::path(users_path).filename().native();
  if (!platform::is_entry_name(name)) return "file";
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') c = '_';
  }
  return name;
}

Result<HandedFolder> HandedPaths::folder(const std::string& path, platform::MissingFolders missing) {
  auto walked = platform::walk_to_folder(path, missing);
  if (!walked) return naming(path, std::move(walked).error());
  auto held = std::make_shared<const platform::HeldFolder>(std::move(*walked));
  HandedFolder handed{held, platform::held_path(held->native()).native(), path, held->identity()};
  add(handed);
  return handed;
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

Result<std::string> HandedPaths::file(std::shared_ptr<const platform::FileHandle> file, std::string users) {
  if (!work_) {
    // The working folder is the user's alone: walked all the same, it is held from here on.
    auto work = platform::work_folder();
    if (!work) return std::move(work).error();
    auto held = platform::walk_to_folder(*work);
    if (!held) return std::move(held).error();
    work_ = std::make_shared<const platform::HeldFolder>(std::move(*held));
  }
  auto handed = hand(*work_, std::move(file), std::move(users));
  if (!handed) return std::move(handed).error();
  return (*handed)->path().native();
}

Result<platform::StagedFile*> HandedPaths::file_beside(const platform::OpenedFile& opened, std::string users) {
  if (!opened.folder) return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto handed = hand(*opened.folder, opened.handle, users);
  if (!handed) return handed;
  auto box = (*handed)->folder();
  if (!box) return std::move(box).error();
  auto held = std::make_shared<const platform::HeldFolder>(std::move(*box));
  add(HandedFolder{held, held->path().native(), opened.folder->path().native(), held->identity()});
  return handed;
}

Result<platform::StagedFile*> HandedPaths::hand(const platform::HeldFolder& in,
                                                std::shared_ptr<const platform::FileHandle> file, std::string users) {
  auto staged = platform::StagedFile::create_from(in, handed_file_name(users), *file);
  if (!staged) return std::move(staged).error();
  names_.push_back(std::make_shared<platform::StagedFile>(std::move(*staged)));
  const std::string& given = names_.back()->path().native();
  add({given, users});
  // A child's JSON may hold a name beyond ASCII escaped ("\uc601", as Python writes it by default): the
  // name is put back in that form too.
  const std::string escaped = Json(given).dump(-1, ' ', true, Json::error_handler_t::replace);
  if (escaped.substr(1, escaped.size() - 2) != given) add({escaped.substr(1, escaped.size() - 2), users});
  // The child may also name the file by where its name leads: the descriptor held here.
  add({platform::held_path(file->native()).native(), std::move(users)});
  files_.push_back(std::move(file));
  return names_.back().get();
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

Result<MadeFile> HandedPaths::made_file(std::string_view reported, MadeWhere where) const {
  // It reaches us in the user's terms already (SpawnRequest::handed).
  const std::string shown(reported);
  // The system would read the name only up to the NUL, and find another file than the one named.
  if (text::has_nul(reported)) return fail("a name holding a NUL character names no file");
  const std::filesystem::path path(reported);
  if (!path.is_absolute()) return not_made(shown, "is a relative path");
  if (!platform::is_entry_name(path.filename().native())) return not_made(shown, "names no file");
  if (!folders_.empty()) return made_in_handed_folder(path, shown, where);
  auto walked = platform::walk_to_folder(path.parent_path());
  if (!walked) return naming(shown, std::move(walked).error());
  MadeFile made{std::make_shared<const platform::HeldFolder>(std::move(*walked)), path.filename().native(), shown};
  if (auto checked = check_made(*made.folder, made.name, shown); !checked) return std::move(checked).error();
  return made;
}

Result<MadeFile> HandedPaths::made_in_handed_folder(const std::filesystem::path& path, const std::string& shown,
                                                    MadeWhere where) const {
  // The nearest folder above the file that is one handed, by what it is; the names between are then
  // followed down from the folder held, no link among them.
  constexpr std::string_view outside = "lies outside the folder it was to be made in";
  std::vector<std::string> below;
  const HandedFolder* handed = nullptr;
  for (std::filesystem::path above = path.parent_path();; above = above.parent_path()) {
    if ((handed = folder_named(above))) break;
    if (above == above.parent_path()) return not_made(shown, outside);
    below.push_back(above.filename().native());
  }
  if (!below.empty() && where == MadeWhere::in_itself) return not_made(shown, outside);
  std::shared_ptr<const platform::HeldFolder> folder = handed->held;
  std::string users = folder_text(handed->users);
  for (auto name = below.rbegin(); name != below.rend(); ++name) {
    auto next = platform::folder_in(*folder, *name);
    if (!next) return not_made(shown, outside);
    folder = std::make_shared<const platform::HeldFolder>(std::move(*next));
    users = (std::filesystem::path(users) / *name).native();
  }
  MadeFile made{folder, path.filename().native(), (std::filesystem::path(users) / path.filename()).native(), handed};
  if (auto checked = check_made(*folder, made.name, shown); !checked) return std::move(checked).error();
  return made;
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
