// Paths from outside as a child is handed them: never the page's text, which the child would resolve
// itself, through whatever links another user planted on the way, but the folder or file the program
// walked to and holds open, by the name that leads to that very folder or file (platform::held_path).
// Everything the child says back (its reply, its progress, its complaints, its lines in the log) is put
// back into the names the user gave before anyone sees it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/regular_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::proc {

// A name a child is given for a file or folder of the user's, and the name the user knows it by.
struct FileAlias {
  std::string given;  // as the child was given it
  std::string users;  // the name the user knows the file by
};

// A folder handed to a child, held for as long as the HandedPaths that handed it lives.
struct HandedFolder {
  std::shared_ptr<const platform::HeldFolder> held;  // null for one held elsewhere (folder_held_elsewhere)
  std::string given;                                 // the child's name for it
  std::string users;                                 // the user's
  std::string identity;                              // as HeldFolder::identity gives it
};

// What one child is handed. Not shared between threads while it is being filled; reading (in_user_terms)
// is safe from any thread afterwards.
class HandedPaths {
 public:
  // The folder `path` names, walked (platform::walk_to_folder) and held. A refusal is the walk's own error
  // (it names the path); any other failure reads "<path>: <system text>".
  Result<HandedFolder> folder(const std::string& path, platform::MissingFolders missing);
  // The file `path` names, opened by `open` (config::open_page_file) and handed by its descriptor's name.
  // Errors as folder().
  using Opener = Result<platform::OpenedFile> (*)(const std::filesystem::path&);
  Result<std::string> file(const std::string& path, Opener open);
  // A file already opened here, handed by its descriptor's name; `users` is its path as the user gave it.
  std::string file(std::shared_ptr<const platform::FileHandle> file, std::string users);
  // A name the child is given for something held elsewhere (a staged file, an inherited descriptor).
  void alias(std::string given, std::string users);
  // A folder held elsewhere (a staged file's private folder), known by its identity: named back as folder()
  // names one, and found by folder_named().
  void folder_held_elsewhere(std::string given, std::string users, std::string identity);

  // The handed folder that is the very folder `path` names now (links followed, a relative path taken from
  // the working folder, compared by identity, not by text); null when it is none of them, or when the path
  // holds a NUL, with which it names nothing the system would look at.
  const HandedFolder* folder_named(const std::filesystem::path& path) const;

  std::string in_user_terms(std::string_view text) const;
  // A text that is one JSON value as the child wrote it, each given name in it put back as the user's in
  // the form a JSON string holds it, the rest byte for byte as it was. A given name holds nothing a JSON
  // string escapes, so it can only stand in a string, as it is.
  std::string json_text_in_user_terms(std::string_view text) const;
  // Every string of the value, object keys included. The value is one the reply reader made, whose depth
  // it bounded.
  Json json_in_user_terms(const Json& value) const;

  // The longest given name first, as they are matched: "/dev/fd/3" never takes part of "/dev/fd/31".
  const std::vector<FileAlias>& aliases() const { return aliases_; }

 private:
  // Kept in that order as they come: a child's every line is put back through them.
  void add(FileAlias alias);
  void add(HandedFolder folder);

  std::vector<HandedFolder> folders_;
  std::vector<std::shared_ptr<const platform::FileHandle>> files_;
  std::vector<FileAlias> aliases_;
};

}  // namespace corvane::proc
