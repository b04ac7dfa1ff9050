// A folder of the program's own (in its cache folder, or in its working folder: platform/work_folders.hpp),
// and new files in it whose names never collide. The folder is used only when it is a real folder (not a
// link) of this user's, closed to others, and every file is created anew, never reused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/staged_files.hpp"

namespace corvane::media {

// Whole milliseconds since the Unix epoch (0 before it) for a file name: never the same twice in this
// process and never going back, so two calls in the same millisecond still differ.
std::uint64_t unique_stamp_ms();
// The same in nanoseconds.
std::uint64_t unique_stamp_ns();

struct StampedFile {
  platform::StagedFile file;  // written in place: removed unless published
  std::uint64_t stamp = 0;    // the milliseconds in its name
};

class Workspace {
 public:
  // `name` under `parent`, created 0700 when missing (an existing one of this user's that others may open
  // is closed to them). The error text is the system's, or says why an existing folder is refused.
  static Result<Workspace> open(const std::filesystem::path& parent, std::string_view name);
  // `name` in the program's cache folder, for files kept from one run to the next.
  static Result<Workspace> cached(std::string_view name);
  // `name` in the program's working folder, for files of this run.
  static Result<Workspace> working(std::string_view name);

  const std::filesystem::path& path() const { return dir_; }

  // A new empty file (0600) called `name_for(stamp)`, the stamp from unique_stamp_ms(), staged in place
  // (its writer reports where it wrote); a name that is taken, by a file or a link, is passed over for
  // the next stamp.
  Result<StampedFile> create_stamped(const std::function<std::string(std::uint64_t stamp)>& name_for) const;

 private:
  explicit Workspace(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace corvane::media
