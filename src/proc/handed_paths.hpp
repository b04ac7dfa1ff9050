// Paths from outside as a child is handed them: never the page's text, which the child would resolve
// itself, through whatever links another user planted on the way, but the folder or file the program
// walked to and holds open, by the name that leads to that very folder or file (platform::held_path).
// Everything the child says back (its reply, its progress, its complaints, its lines in the log) is put
// back into the names the user gave before anyone sees it: the child-process service does it as it reads
// the child's lines (SpawnRequest::handed).
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How a child writes a line: plain text, or JSON text, in whose strings a user's name must be written as a
// JSON string holds it.
enum class TextForm { plain, json };

// What one child is handed. Not shared between threads while it is being filled; reading (put_back,
// folder_named) is safe from any thread afterwards.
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

  // The handed folder that `path` names, as a child's word for it reaches us: the user's name for it, which
  // its given name reads as once put back (the text, its parent for a file in it), or else the very folder
  // the path names now (links followed, a relative path taken from the working folder, compared by
  // identity); null when it is none of them, or when the path holds a NUL, with which it names nothing the
  // system would look at.
  const HandedFolder* folder_named(const std::filesystem::path& path) const;

  // The text with every given name in it that stands as a whole path put back as the user's, the rest
  // byte for byte as it was; nullopt, and nothing copied, when it holds none. A name is whole when no name
  // character ([A-Za-z0-9._-], a byte beyond ASCII) or "/" comes before it, and no name character after it
  // (dots that a name does not follow end a sentence, not the name); one that ends in "/" is whole
  // whatever follows. In the JSON form a name that stands in a string (between quotes on its line, not
  // escaped) is put back as a JSON string holds the user's name, so that the line still reads as the
  // same JSON; a given name holds nothing a JSON string escapes, so it stands there as it is.
  std::optional<std::string> put_back(std::string_view text, TextForm form) const;

  // The longest given name first, as they are matched: "/dev/fd/3" never takes part of "/dev/fd/31".
  const std::vector<FileAlias>& aliases() const { return aliases_; }

 private:
  // Kept in that order as they come: a child's every line is put back through them.
  void add(FileAlias alias);
  void add(HandedFolder folder);

  std::vector<HandedFolder> folders_;
  std::vector<std::shared_ptr<const platform::FileHandle>> files_;
  std::vector<FileAlias> aliases_;
  // The first bytes of the given names: the only places a scan of a line stops to compare.
  std::array<bool, 256> starts_{};
};

}  // namespace corvane::proc
