// The operating system's side of the child-process service, as seen by neutral code. The service in
// proc/ owns the threads, the line splitting and the event channel; a backend only starts a process and
// gives blocking primitives on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/regular_files.hpp"

namespace corvane::platform {

struct ProcessSpec {
  std::filesystem::path program;         // an absolute or relative path; never looked up here
  std::vector<std::string> argv;         // argv[0] included
  std::vector<std::string> environment;  // complete, "NAME=value" entries
  bool stdin_pipe = false;               // otherwise /dev/null
  // Otherwise standard output and error are /dev/null too, and the child's output is never read: the
  // Process methods on its output streams then see end of file at once.
  bool output_pipes = true;
  std::optional<std::filesystem::path> working_dir;
  // Open files the child is given, the i-th under the name inherited_file_path(i); every other
  // descriptor of ours stays out of the child.
  std::vector<std::shared_ptr<const FileHandle>> inherited;
};

// The name under which a child opens the index-th of its inherited files. Opening it gives the child
// that file (with a reading position of its own, so seeking works), whatever its name is by then.
std::string inherited_file_path(std::size_t index);

enum class OutputStream { out, err };

struct ProcessExit {
  std::optional<int> exit_code;  // normal exit
  std::optional<int> signal;     // killed by this signal
};

// A started child in its own process group. The pipe methods may be called from different threads at
// once (one reader per stream, one waiter, any writer), but each one from one thread at a time.
class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;

  // Blocks until the stream has bytes to read, or has reached end of file or an error.
  virtual void wait_readable(OutputStream stream) = 0;
  // Blocks until some bytes arrive; 0 at end of file. The stream's descriptor stays open until
  // close_output, so that bytes_available keeps working after end of file.
  virtual Result<std::size_t> read(OutputStream stream, char* buffer, std::size_t size) = 0;
  // Bytes already in the pipe and not yet read (0 after close_output).
  virtual std::size_t bytes_available(OutputStream stream) = 0;
  virtual void close_output(OutputStream stream) = 0;

  // Blocks until the child has ended but leaves it unreaped, so that its process-group id cannot be
  // given to another process while output is still being collected.
  virtual Result<ProcessExit> wait_exit() = 0;
  // Reaps the ended child (its group let go by the guardian first). After this the group is never
  // signalled again.
  virtual void reap() = 0;
  // SIGKILL (or the platform's equivalent) to the whole process group. Success when nothing is left to
  // kill. Must not be called concurrently with reap (the service serialises the two).
  virtual Status kill_group() = 0;
  // The same with SIGTERM: the group is asked to end, and may finish what it is writing first.
  virtual Status terminate_group() = 0;

  // Writes all bytes; an error text (never a signal) when the child closed its end.
  virtual Status write_stdin(std::string_view bytes) = 0;
  virtual void close_stdin() = 0;
};

Result<std::unique_ptr<Process>> start_process(const ProcessSpec& spec);

// The program's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// The running executable's path.
Result<std::filesystem::path> current_executable();
// True when the file exists, is a regular file (after links) and may be executed by us.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace corvane::platform
