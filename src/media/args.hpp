// Argument lists for ffmpeg and ffprobe. Paths go in as "file:" + path: the tools read a "scheme:" prefix
// as a protocol ("concat:a|b", "http:") and a leading "-" as an option, and a path from a page must never
// choose either. A NUL cannot pass through an argument vector, so text holding one is refused.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "proc/handed_paths.hpp"

namespace corvane::media {

// The form in which ffmpeg and ffprobe open exactly this file, whatever its name looks like.
std::string file_arg(const std::filesystem::path& path);

class Args {
 public:
  Args() = default;
  Args(std::initializer_list<std::string_view> plain) { add(plain); }

  // Options and their values, as they are.
  Args& add(std::string_view plain);
  Args& add(std::initializer_list<std::string_view> plain);
  Args& add(const std::vector<std::string>& plain);
  // "-i" and the file.
  Args& input(const std::filesystem::path& path);
  // The file alone: an output, or ffprobe's input.
  Args& file(const std::filesystem::path& path);
  // "-i" and a file we opened: the child is handed it (inherited()) and reads that very file, with its
  // own reading position, whatever bears the file's name by the time the child runs. `users_name` is what
  // the child's complaints name it as (handed()).
  Args& input(const platform::OpenedFile& source, std::string users_name);
  // The staged file as an output, known to the user as its target.
  Args& output(const platform::StagedFile& file);

  // The open files named so far, in the order the child must be given them
  // (proc::SpawnRequest::inherited_files).
  const std::vector<std::shared_ptr<const platform::FileHandle>>& inherited() const { return inherited_; }

  // The finished list; an error when any argument holds a NUL character.
  Result<std::vector<std::string>> list() const;

  // The files named so far under another name than the user's (a descriptor the child inherits, a staged
  // file): the child's complaints name them as it was given them, and are read in the user's terms
  // (proc::SpawnRequest::handed).
  std::shared_ptr<const proc::HandedPaths> handed() const { return std::make_shared<const proc::HandedPaths>(handed_); }

 private:
  void add_alias(const std::string& path, const std::string& users_name);

  std::vector<std::string> args_;
  proc::HandedPaths handed_;
  std::vector<std::shared_ptr<const platform::FileHandle>> inherited_;
};

}  // namespace corvane::media
