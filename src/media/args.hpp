// Argument lists for ffmpeg and ffprobe. Paths go in as "file:" + path: the tools read a "scheme:" prefix
// as a protocol ("concat:a|b", "http:") and a leading "-" as an option, and a path from a page must never
// choose either. A NUL cannot pass through an argument vector, so text holding one is refused.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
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
  // "-i" and a file we opened, handed under the user's file name (proc::HandedPaths::file): the child
  // reads that very file, whatever bears the file's name by the time it runs, for as long as these
  // arguments live. `users_name` is the path the user gave, which names the file handed and what the
  // child's complaints about it are turned back into (handed()). A name that cannot be made fails list().
  Args& input(const platform::OpenedFile& source, std::string users_name);
  // The staged file as an output, known to the user as its target.
  Args& output(const platform::StagedFile& file);

  // The finished list; an error when an input could not be handed (the system's text), or when any
  // argument holds a NUL character.
  Result<std::vector<std::string>> list() const;

  // The files named so far under another name than the user's path (a file handed, a staged file): the
  // child's complaints name them as it was given them, and are read in the user's terms
  // (proc::SpawnRequest::handed).
  std::shared_ptr<const proc::HandedPaths> handed() const { return std::make_shared<const proc::HandedPaths>(handed_); }
  // The names the files opened here were handed under, in the order they were named.
  const std::vector<std::string>& handed_inputs() const { return inputs_; }

 private:
  void add_alias(const std::string& path, const std::string& users_name);

  std::vector<std::string> args_;
  proc::HandedPaths handed_;
  std::vector<std::string> inputs_;
  std::optional<Error> unhanded_;  // the first input that could not be handed
};

}  // namespace corvane::media
