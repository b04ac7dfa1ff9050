// The one way a file is written for keeps, by the program or by a child it started: the bytes go into a
// staged file, and one rename puts it in place once it is whole. A reader sees the old content or the
// new, never a part; any failure removes the staged file and leaves an earlier file at the target as it
// was.
//
// The target's folder may be one that other users can write (a shared project folder). So the staged
// file lives in a private folder of its own (0700, made beside the target, on the same file system) that
// nobody else can enter, and every step after its creation goes through descriptors held since then: a
// child is handed the staged file by a name that leads through our open private folder
// (/proc/<pid>/fd/<n>/<name>), never through a name in the target's folder, and the finished file is
// renamed from that folder into the target's folder as it was opened at the start. Another user who
// renames the private folder away, or plants a link where it was, steers nothing: not where a child
// writes, nor what is put in place. A file written in place (create_in_place) is the exception: it is
// for the program's own private folders only.
//
// One flush policy for every writer: the content reaches the disk before the rename and the rename after
// it, so a power cut never leaves an empty or partial file under the target's name. Writers of many files
// may flush a batch together instead (flush_together, then publish with Flush::batch, then flush_folder).
//
// A process keeps one private folder per target folder and puts every file it stages there at once in it
// (a file whose name is taken there gets a folder of its own inside); the folder goes when its last file
// has gone. It is locked by the process that made it for as long as it lives, so its leftovers can be told
// from files still being written. Its identity is reported when it is made, before any file is made in it
// (set_staging_folder_hook): in a folder that other users can write, only a folder of that identity is
// one the program made; another user may have given anything its name. What a writer that never finished
// left is removed at start-up (platform/staged_leftovers.hpp), and at exit the program removes every
// staged file it has not published (remove_unpublished_staged_files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/folder_identity.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

enum class FileAccess {
  user_only,  // 0600: settings and secrets
  shared,     // 0666 less the process's umask: the user's own documents, images and downloads
};

enum class Flush {
  each,   // the file before its rename, the folder after it
  batch,  // done by the caller: flush_together before, flush_folder after
};

// Error texts are the system's ("Permission denied", "No space left on device").
class StagedFile {
 public:
  // A new empty file under the target's own name (a child may pick its format by the extension) in a
  // private folder beside the target, whose name is short whatever the target's length. The target's
  // folder is walked to (walk_to_folder): another user's link on the way is refused with the walk's text.
  static Result<StagedFile> create(const std::filesystem::path& target, FileAccess access);
  // The same for the file `name` (a plain name) in a folder already held: the target is that folder's
  // path joined with `name`.
  static Result<StagedFile> create(const HeldFolder& folder, const std::filesystem::path& name, FileAccess access);
  // A staged file that starts as the content of the file open as `content`: a second name of that very
  // file where the file system allows one (so it is not to be written to), else a symbolic link to it as
  // held open here (held_path), which serves only while `content` is held; never a copy. For a child that
  // reads it by path() and writes its own files beside it (see publish_beside).
  static Result<StagedFile> create_from(const HeldFolder& folder, const std::filesystem::path& name,
                                        const FileHandle& content);
  // A new empty file under the target's own name, for a writer that reports where it wrote and so must
  // write where the file stays: publish() keeps it, anything else removes it. Nullopt when the name is
  // taken by anything (a link too: it is not followed).
  static Result<std::optional<StagedFile>> create_in_place(const std::filesystem::path& target, FileAccess access);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // discards unless published

  // Where the content is written: by write(), or by a child given this path. It leads through the open
  // private folder, so it names the staged file only while this object lives (in place: the target).
  const std::filesystem::path& path() const;
  const std::filesystem::path& target() const;
  // The private folder the staged file is in, held anew (renamed only): what a child wrote beside the file
  // is looked at there. The error is the system's text.
  Result<HeldFolder> folder() const;

  // All of `bytes` or an error; after an error only discarding is left.
  Status write(std::string_view bytes);
  // Empties the file for another try.
  Status reset();
  // The size of the regular file now at path() (a child may have put another file there); an error for
  // anything else (a link, a folder, nothing).
  Result<std::uint64_t> size() const;
  // Starts writing what has been written so far to the disk, without waiting: a flush later then has
  // less left to wait for. For writers of many files (see flush_together).
  void begin_flush();
  // Puts the content in place of the target (a link there is replaced, not followed). On failure the
  // staged file is removed.
  Status publish(Flush flush = Flush::each);
  // Puts the regular file `name` that a child wrote beside the staged file (in its private folder) in place
  // of the file of that name in the target's folder, instead of the staged file, which goes with the rest.
  Status publish_beside(const std::string& name, Flush flush = Flush::each);
  // Removes the staged file now.
  void discard();

  struct State;  // the backend's

 private:
  friend Status flush_together(const std::vector<StagedFile>& files);
  explicit StagedFile(std::unique_ptr<State> state);
  static Result<StagedFile> create_staged(const HeldFolder& folder, const std::filesystem::path& name, unsigned mode,
                                          bool own_folder);
  std::unique_ptr<State> state_;
};

// The content of these staged files (all in one folder) brought to disk at once.
Status flush_together(const std::vector<StagedFile>& files);
// The folder's entries (renames made into it) brought to disk.
void flush_folder(const std::filesystem::path& folder);
void flush_folder(const HeldFolder& folder);

// Any thread. The whole content of `file` through a staged file. A link in place of `file` is replaced,
// not followed.
Status write_file_atomic(const std::filesystem::path& file, std::string_view bytes, FileAccess access);
// The same for the file `name` (a plain name) in a folder already held, written in that very folder.
Status write_file_atomic(const HeldFolder& folder, const std::filesystem::path& name, std::string_view bytes,
                         FileAccess access);

// A copy failed reading its source or writing its copy.
struct CopyFailure {
  enum class Step { read, write };
  Step step = Step::read;
  std::string message;
};

// The rest of `source` into `out`, in chunks; how many bytes were copied. No read goes past one byte over
// `most`: a count above it says the source was larger, and only that much of it was copied.
Result<std::uint64_t, CopyFailure> copy_into(StagedFile& out, std::istream& source,
                                             std::uint64_t most = std::numeric_limits<std::uint64_t>::max());
// The rest of `source` as the whole content of `target`, put in place only when complete.
Result<std::uint64_t, CopyFailure> copy_file_atomic(std::istream& source, const std::filesystem::path& target,
                                                    FileAccess access);

// Main thread, at exit, once the children are ended: removes every staged file this process has not
// published, and from then on refuses to create or publish one, so nothing half-written is put in place
// while the process goes away.
void remove_unpublished_staged_files();

enum class PrivateFolderEvent { made, removed };
// Called when this process has made a private folder in `folder` (the target's folder, made absolute),
// before any file is made in it and so before any child is handed one: start-up can then tell what a
// killed program left there. Called again once the process has removed it. Any thread; the private
// folder of a staged write made by the hook itself is not reported. Writers into the folder wait for the
// hook, so it must return, and cannot throw.
using StagingFolderHook = void (*)(const std::filesystem::path& folder, const FolderIdentity& box,
                                   PrivateFolderEvent event) noexcept;
void set_staging_folder_hook(StagingFolderHook hook);

// Tests only: called with the staged file's path after it is flushed and before the rename.
using StagedPublishHook = void (*)(const std::filesystem::path& staged);
void set_staged_publish_hook(StagedPublishHook hook);

}  // namespace corvane::platform
