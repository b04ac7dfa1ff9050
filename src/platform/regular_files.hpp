// Reading a file that must be a regular file in its own right, for answers that stream it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::platform {

// An open file, closed when the last holder lets go: what a child is handed to read (see
// ProcessSpec::inherited), so that it reads the very file that was checked, not whatever bears its name
// by the time the child opens it.
class FileHandle {
 public:
  explicit FileHandle(int native) noexcept : native_(native) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int native() const { return native_; }

 private:
  int native_;
};

// The name under which a process of this user opens the very file (or folder) open here as `native`, for
// as long as we hold it, whatever bears its name by then. Unlike an inherited descriptor it also serves a
// child that closes the descriptors it was given, or starts children of its own.
std::filesystem::path held_path(int native);

struct OpenedFile {
  std::shared_ptr<std::istream> stream;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch (0 before it)
  // Where the open file lies, links and ".." resolved, as the system names it after the open; empty when
  // it cannot tell.
  std::filesystem::path location;
  std::shared_ptr<const FileHandle> handle;  // the same file, apart from the stream's reading position
  // Where it was found, for a file opened by walking its path (open_walked_file): the folder it lies in,
  // held, and its name there.
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
};

// Opening never waits: a FIFO without a writer is refused at once like any other file that is not regular.

// Any thread. Opens for reading the file `name` (one name) in a folder held open, when it is a regular
// file and not a link (a link is not followed) with no other name (a hard link count of one: a second name
// may have been made for a file the user keeps elsewhere); nullopt for anything else: missing, a folder, a
// device, a FIFO, no access. The check and the read are on the same open file, so the name cannot be
// swapped in between.
std::optional<OpenedFile> open_regular_file(const HeldFolder& folder, const std::string& name);

// Any thread. The same for the file a path names, with links followed and other names allowed; the error
// is the system's text ("No such file or directory", "Is a directory"), or "not a regular file" for a
// FIFO, a device or a socket.
Result<OpenedFile> open_file_for_reading(const std::filesystem::path& file);

// Any thread. The same with the path walked (platform/walked_paths.hpp): a link on the way or at the end
// is followed only when it belongs to this user or to root, another user's is refused with the walk's
// text.
Result<OpenedFile> open_walked_file(const std::filesystem::path& file);

}  // namespace corvane::platform
