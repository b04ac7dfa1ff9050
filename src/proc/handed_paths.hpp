// Paths from outside as a child is handed them: never the page's text, which the child would resolve
// itself, through whatever links another user planted on the way, but the folder or file the program
// walked to and holds open, by a name that leads to that very folder or file. A folder goes by its held
// name (platform::held_path); a file by a name that ends in the user's own file name (a renderer may name
// its output after it, or judge the container by its extension), in a private folder of the program's
// that holds a second name of the file or the user's own link to it as held open
// (platform::StagedFile::create_from). Everything the child says back (its reply, its progress, its
// complaints, its lines in the log) is put back into the names the user gave before anyone sees it: the
// child-process service does it as it reads the child's lines (SpawnRequest::handed). A file it says it
// made is believed only where it was told to make it (made_file).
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
#include "platform/staged_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::proc {

// A name a child is given for a file or folder of the user's, and the name the user knows it by.
struct FileAlias {
  std::string given;  // as the child was given it
  std::string users;  // the name the user knows the file by
};

// A folder handed to a child, held for as long as the HandedPaths that handed it lives.
struct HandedFolder {
  std::shared_ptr<const platform::HeldFolder> held;
  std::string given;     // the child's name for it
  std::string users;     // the user's
  std::string identity;  // as HeldFolder::identity gives it
};

// How a child writes a line: plain text, or JSON text, in whose strings a user's name must be written as a
// JSON string holds it.
enum class TextForm { plain, json };

// The name a file of the user's is handed under: the last name of the path the user gave (a link's own
// name, not its target's), each character a JSON string would escape (a quote, a backslash, a control
// character) made "_", so that the child's JSON holds the name as it was given and its reply can be put
// back in the user's terms; "file" for a path whose last name is no name of a file.
std::string handed_file_name(std::string_view users_path);

// A file a child says it made, as the program found it: the folder it lies in, held, and its name there.
struct MadeFile {
  std::shared_ptr<const platform::HeldFolder> folder;
  std::string name;
  std::string users;                     // its path as the user knows it
  const HandedFolder* handed = nullptr;  // the handed folder it lies in or below; null for one walked to
};

// Where in a handed folder a child may make a file.
enum class MadeWhere {
  in_or_below,  // in the folder or in a folder below it (a renderer's folder of the job)
  in_itself,    // in the folder itself: whatever lies below goes with it (a private folder)
};

// What one child is handed. Not shared between threads while it is being filled; reading (put_back,
// folder_named, made_file) is safe from any thread afterwards. Copies share what was handed, which goes
// with the last.
class HandedPaths {
 public:
  // The folder `path` names, walked (platform::walk_to_folder) and held. A refusal is the walk's own error
  // (it names the path); any other failure reads "<path>: <system text>".
  Result<HandedFolder> folder(const std::string& path, platform::MissingFolders missing);
  // The file `path` names, opened by `open` (config::open_page_file) and handed as file() below hands it.
  // Errors as folder().
  using Opener = Result<platform::OpenedFile> (*)(const std::filesystem::path&);
  Result<std::string> file(const std::string& path, Opener open);
  // A file already opened here, for a child that only reads it, handed under handed_file_name(users) in a
  // private folder of this HandedPaths' own in the program's working folder (platform::work_folder), so
  // that two files of one name never meet; `users` is its path as the user gave it. The name leads to
  // the very file held here for as long as this HandedPaths (or a copy) lives, and goes with it. The
  // error is the system's text.
  Result<std::string> file(std::shared_ptr<const platform::FileHandle> file, std::string users);
  // The same in a private folder made beside the file, in the folder it was found in, for a child that
  // writes its own files beside it: that private folder is handed too (folder_named, made_file), and the
  // staged file answered puts what the child wrote there in place beside the user's file
  // (StagedFile::publish_beside). The error is the system's text.
  Result<platform::StagedFile*> file_beside(const platform::OpenedFile& opened, std::string users);
  // A name the child is given for something held elsewhere (a staged output).
  void alias(std::string given, std::string users);

  // The handed folder that `path` names, as a child's word for it reaches us: the user's name for it, which
  // its given name reads as once put back (the text, its parent for a file in it), or else the very folder
  // the path names now (links followed, a relative path taken from the working folder, compared by
  // identity); null when it is none of them, or when the path holds a NUL, with which it names nothing the
  // system would look at.
  const HandedFolder* folder_named(const std::filesystem::path& path) const;

  // The file a child says it made, `reported` as its line reached us (in the user's terms, as the service
  // reads it: SpawnRequest::handed), believed only where it was told to make it: in one of the folders it
  // was handed (folder_named), or in a folder below reached from it without a link, found there as a
  // regular file of the user's own, looked up in the folder held. A child handed no folder chose the place
  // itself: the file is then looked for where the walk from the root leads (platform/walked_paths.hpp). A
  // relative name (its base may be any folder the child changed into), a file elsewhere, a link, a missing
  // file and another user's fail, with a cause that names the path in the user's terms (a walk's refusal
  // stays one).
  Result<MadeFile> made_file(std::string_view reported, MadeWhere where = MadeWhere::in_or_below) const;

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
  // The one way a file is handed: under its user's name in a private folder made in `in`.
  Result<platform::StagedFile*> hand(const platform::HeldFolder& in, std::shared_ptr<const platform::FileHandle> file,
                                     std::string users);
  Result<MadeFile> made_in_handed_folder(const std::filesystem::path& path, const std::string& shown,
                                         MadeWhere where) const;

  std::vector<HandedFolder> folders_;
  std::vector<std::shared_ptr<const platform::FileHandle>> files_;
  // The names files are handed under; removed with the last copy.
  std::vector<std::shared_ptr<platform::StagedFile>> names_;
  std::shared_ptr<const platform::HeldFolder> work_;  // the working folder, held once it is used
  std::vector<FileAlias> aliases_;
  // The first bytes of the given names: the only places a scan of a line stops to compare.
  std::array<bool, 256> starts_{};
};

}  // namespace corvane::proc
