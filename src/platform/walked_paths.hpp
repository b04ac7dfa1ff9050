// Paths from outside (a page, a dialog) resolved one name at a time from a folder held open, never handed
// to the system whole. The system follows every symbolic link it meets; another local user who may write
// in a folder on the way (a shared project folder) could then plant a link that leads a write or a read
// into the user's private folders. So a link is followed only when it belongs to this user or to root
// (the system's own rule for sticky world-writable folders, applied to every folder and to the last name
// alike), and only where nobody else could have given it its name: never in a folder that others may
// change (platform/posix.shared_folders.hpp: others- or group-writable and not sticky, or another user's,
// sticky or not), and never anywhere below one on the same walk, since another user may have moved a
// folder of the user's, with the links it holds, to a name there. What the walk hands back is held open:
// the rest of the work happens under it, whatever is done to the names meanwhile.
//
// A refusal is an error marked `refused` (core/result.hpp), logged once by the walk with the whole path.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

class FileHandle;

// Whether `name` names one entry of a folder: not empty, not "." or "..", no "/" (which reaches past the
// folder) and no NUL (at which the system would cut it short, naming another entry).
inline bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A folder held open, and the path it was reached by (links on the way spelled out), for messages and
// answers. Names looked up under it stay in it.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(int native, std::filesystem::path path, bool below_changeable) noexcept
      : native_(native), path_(std::move(path)), below_changeable_(below_changeable) {}
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  int native() const { return native_; }
  const std::filesystem::path& path() const { return path_; }
  // The folder's identity as text (platform/folder_identity.hpp), without a name: the same folder gives the
  // same text however it was named; empty when it cannot be told.
  std::string identity() const;
  // Whether the walk that reached this folder stood in one that other users may change (this one
  // included): a walk from here, and a link looked at here, inherit it and follow no link.
  bool below_changeable() const { return below_changeable_; }

 private:
  int native_ = -1;
  std::filesystem::path path_;
  bool below_changeable_ = false;
};

enum class MissingFolders {
  refuse,  // the system's "No such file or directory"
  create,  // made under the folder reached so far (0777 less the umask)
};

// The links one walk may follow before it gives up, as the system does.
inline constexpr int kMaxWalkedLinks = 40;

// Any thread. The folder `folder` names, walked from the root (an absolute path) or the working folder.
// ".." is the parent of the folder reached so far, as the system takes it. A link met anywhere is followed
// only when it belongs to this user or to root, and only where nobody else could have named it. The
// refusal, `<path>` being the path as far as the link, is the first that holds of "<path> is a link of
// another user", "<path> is a link in a folder other users may change" and "<path> is a link below a folder
// other users may change" (one the walk stood in earlier: the start, a folder entered, one reached by ".."
// or the root a link's target starts from). Other failures are the system's texts ("Not a directory" for a
// file on the way, "Too many levels of symbolic links" past kMaxWalkedLinks).
Result<HeldFolder> walk_to_folder(const std::filesystem::path& folder, MissingFolders missing = MissingFolders::refuse);
// Any thread. The same walk through the names of `rest` under `from` (a leading "/" names no root here),
// from a copy of the folder held: what is done to the names on the way to `from` meanwhile changes nothing.
// It goes on from where the walk to `from` stopped: after a folder other users may change there, it follows
// no link. Paths shown, in a refusal and in the folder reached, start with from.path().
Result<HeldFolder> walk_to_folder(const HeldFolder& from, const std::filesystem::path& rest,
                                  MissingFolders missing = MissingFolders::refuse);

// A file reached the same way, its last name too: the folder it lies in (held), its name there, and the
// file opened for reading. The open never waits (a FIFO without a writer is opened at once); what kind of
// file it is, is for the caller to check. A folder at the end is "Is a directory".
struct WalkedFile {
  HeldFolder folder;
  std::string name;
  std::shared_ptr<const FileHandle> file;
};
Result<WalkedFile> walk_to_file(const std::filesystem::path& file);

// Any thread. What kind of file `path` (text from outside) names, reached as walk_to_file reaches it: a
// link on the way or at the end followed only as the walk allows. A path that leads to nothing the walk
// can reach (missing, a file on the way, a folder that may not be entered, a NUL in the text) is not_found;
// the error is a refusal only, with the walk's text, so that the caller can say why.
Result<std::filesystem::file_type> walked_file_type(std::string_view path);

// Any thread. Whether `path` names a file of `kind`, reached as walked_file_type reaches it: a path the
// walk refuses names nothing here, as a missing one does (the walk logs why).
inline bool walks_to(std::string_view path, std::filesystem::file_type kind) {
  return walked_file_type(path).value_or(std::filesystem::file_type::not_found) == kind;
}

// Any thread. The check a path from outside passes before it is used: it fails with `missing` when the
// path names nothing (a refusal of the walk appended as its cause, core/result.hpp with_cause), and with
// `other_kind` when it names a file of another kind than `kind` (any kind passes without one).
Status check_walked_path(std::string_view path, std::optional<std::filesystem::file_type> kind,
                         std::string_view missing, std::string_view other_kind = {});

// Any thread. Whether a walk would go on through `name` (a plain name) in `folder`, looked at once and not
// followed: a link there that a walk going on from `folder` would refuse (a link below a folder other users
// may change too) is refused with the walk's text and logged as the walk logs it, the path
// folder.path() / name. Anything else passes, a missing name too.
Status link_followed_in(const HeldFolder& folder, const std::string& name);

// Whether `name` in `folder` (a link there not followed) is the very file open as `file`.
bool names_file(const HeldFolder& folder, const std::string& name, const FileHandle& file);

}  // namespace corvane::platform
