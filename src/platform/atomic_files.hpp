// The one way a file's content is replaced: written under a temporary name beside it and renamed over it
// only when whole. A reader sees the old content or the new, never a part, and a failure leaves any
// earlier file as it was. One flush policy for every writer: the new file is flushed to disk before the
// rename, and the folder after it, so the new content survives a power cut once the rename is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

enum class FileAccess {
  user_only,  // 0600: settings and secrets
  shared,     // 0666 less the process's umask: the user's own documents, images and downloads
};

// A file being written under a hidden temporary name in the target's folder (".{name}.{random}.tmp"),
// created exclusively (never an existing file, never through a planted link) and closed on exec.
// `commit` puts it in place of the target; an object destroyed without a commit removes the temporary
// file. Error texts are the system's ("Permission denied", "No space left on device").
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& target, FileAccess access);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // All of `bytes` or an error; after an error only discarding is left.
  Status write(std::string_view bytes);
  // Flushes, closes and renames over the target. On failure the temporary file is removed.
  Status commit();
  // Removes the temporary file now.
  void discard();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  AtomicFile(int fd, std::filesystem::path target, std::filesystem::path temporary);

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
};

// Any thread. The whole content of `file` through an AtomicFile. A link in place of `file` is replaced,
// not followed.
Status write_file_atomic(const std::filesystem::path& file, std::string_view bytes, FileAccess access);

// The target's file name when `name` is the name of an AtomicFile's temporary file; nullopt otherwise.
std::optional<std::string_view> atomic_temporary_target(std::string_view name);

// A write takes far less; a temporary file unchanged for this long was left by a writer that was killed.
inline constexpr std::chrono::seconds LEFTOVER_TEMPORARY_QUIET{60};

// Any thread. Removes from `folder` itself (not below it) the temporary files that writers killed before
// their commit left behind: regular files of this user, named as AtomicFile names them, for a target
// name that `ours` accepts, and unchanged for at least `quiet`, so that a write still going on (in this
// process or another copy of the program) is left alone. Links and anything else are never touched,
// nor is a folder that is itself a link. Returns how many were removed.
std::size_t remove_leftover_temporaries(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view target)>& ours,
                                        std::chrono::seconds quiet = LEFTOVER_TEMPORARY_QUIET);

// Tests only: called with the temporary file's path after it is written and before the rename.
using AtomicWriteHook = void (*)(const std::filesystem::path& temporary);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace corvane::platform
