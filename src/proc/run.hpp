// Running a child to its end: its output lines collected (within a budget) or handed to callbacks as they
// come, an optional time limit that kills the child's whole process group, and how it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "proc/child.hpp"

namespace corvane::proc {

// How one run ended.
struct RunEnd {
  bool terminated = false;       // the termination event came (else the stream ended without one)
  std::optional<int> exit_code;  // absent after a death by a signal, and when the status is unknown
  std::optional<int> signal;     // the signal the child died of
  bool timed_out = false;        // the time limit passed (and, with a handle, the group was killed)

  // Exit code 0 within the time limit. A signal, a time-out, and a status that could not be obtained are
  // all failures.
  bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Bytes of lines a run keeps of one stream unless told otherwise.
inline constexpr std::size_t kDefaultKeptBytes = 16 * 1024 * 1024;

struct RunOptions {
  // At the limit the child's process group gets SIGKILL and the run waits for the termination that follows.
  std::optional<std::chrono::milliseconds> time_limit;
  // Each line as it comes, in arrival order (raw bytes without "\n": possibly invalid UTF-8).
  std::function<void(std::string_view line)> on_stdout;
  std::function<void(std::string_view line)> on_stderr;
  // The service's own error texts (an output pipe that failed, a status that could not be obtained).
  std::function<void(std::string_view text)> on_error;
  // Budget of the lines kept in the result, per stream; each line counts its bytes and its bookkeeping.
  // Lines past the budget are left out (the callbacks still see them). 0 keeps none.
  std::size_t keep_stdout = kDefaultKeptBytes;
  std::size_t keep_stderr = kDefaultKeptBytes;
};

struct RunResult {
  RunEnd end;
  std::vector<std::string> stdout_lines;  // raw lines in arrival order, as far as the budget goes
  std::vector<std::string> stderr_lines;
  bool stdout_cut = false;  // lines were left out to stay within the budget
  bool stderr_cut = false;
  // The last line that was valid UTF-8 and not blank, trimmed of Unicode white space (kept whatever the
  // budget: a child's reply or its last complaint).
  std::optional<std::string> last_stdout;
  std::optional<std::string> last_stderr;
  std::vector<std::string> errors;  // the service's error texts
};

// Reads the child's events until its termination (events after it are not read) or the end of its stream,
// then releases the child (its stdin is closed; it is not killed).
RunResult run_to_end(Spawned& child, const RunOptions& options = {});

// The same for a child whose handle is kept elsewhere. Nothing here may kill it: at the time limit the wait
// stops (timed_out, not terminated) and the child goes on.
RunResult run_to_end(EventReceiver& events, const RunOptions& options = {});

// Starts the child and runs it to its end. The error is the spawn failure's text; a child that started and
// then failed is a result.
Result<RunResult> run(const SpawnRequest& request, const RunOptions& options = {});

// Why a sidecar did not run: it is not there, or it could not be started.
struct SidecarFailure {
  bool not_found = false;
  std::string message;  // the lookup's or the start's own text
};

// Looks the sidecar up by its bare name and runs it to its end with stdin on /dev/null, its lines read in
// the user's terms of `handed`, its standard output written in `stdout_form` (SpawnRequest). Only the last
// readable line of each stream is kept (RunResult::last_stdout / last_stderr).
Result<RunResult, SidecarFailure> run_sidecar(std::string_view name, std::vector<std::string> args,
                                              std::shared_ptr<const HandedPaths> handed = {},
                                              TextForm stdout_form = TextForm::plain);

// The line as a reply or a complaint: trimmed of Unicode white space; nullopt when it is not valid UTF-8
// or nothing is left.
std::optional<std::string> readable_line(std::string_view line);

}  // namespace corvane::proc
