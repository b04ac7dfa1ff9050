// Log lines go to standard error only, one write per line so that lines of concurrent threads never
// interleave. Nothing is ever written to standard output.
//
// Until an output is installed (set_log_output, done by the program at start-up) a line is written by the
// thread that logs it. Once installed, lines go through a bounded queue to one writer thread, so that a
// standard error nobody reads never holds the caller: when the writer is stuck and the queue is full, new
// lines are dropped and counted, and the count is written as a line of its own once writing works again.
// An output that cannot stall for good (a file) is waited for instead: it only ever runs late.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Any thread. Appends "\n" and writes the whole line at once.
void log_line(std::string_view line);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture log lines instead of (not in addition to) standard error while a capture is installed.
using LogSink = void (*)(std::string_view line, void* context);
void set_log_sink(LogSink sink, void* context);

// Writes one whole line (its "\n" included) to standard error, blocking for as long as the output does.
using LogOutput = void (*)(std::string_view line);
// Start-up, before the first line: from now on lines are queued for one writer thread that uses `output`.
// `may_stall`: the output can block for as long as nobody reads it (a pipe, a socket, a terminal), so lines
// are dropped while it is held up and reported by a line of their own once it takes lines again:
// "[log] {n} lines dropped while standard error was held up ({ms} ms on one line)".
// `writer_start`, when given, runs first on the writer thread.
void set_log_output(LogOutput output, bool may_stall = true, void (*writer_start)() = nullptr);
// After set_log_output: starts the writer thread now, with the caller's signal mask, rather than on the
// first line.
void start_log_writer();
// Waits until every queued line is written, or `limit` has passed (a stuck output must not stop an exit).
inline constexpr std::chrono::milliseconds LOG_FLUSH_LIMIT{2000};
void flush_log(std::chrono::milliseconds limit = LOG_FLUSH_LIMIT);
// Async-signal-safe: takes no lock and allocates nothing, so a signal handler may call it whatever the
// thread it interrupted was doing. Waits (about `limit` at most) until the writer has written what was
// queued before the call, then stops it for good, once it is done with the line it is on: nothing is
// written after that (lines other threads log meanwhile may come before, never after), and what the
// caller writes to standard error next is the log's last line. False when the writer is stuck inside a
// write to an output that takes nothing (a line written now could land inside it); the writer is stopped
// all the same. Waits for nothing when called on a thread that holds the writer up (the writer's own, or
// one interrupted while it queued a line): what is still queued is then lost.
bool end_log_writer(std::chrono::milliseconds limit = LOG_FLUSH_LIMIT);
// Async-signal-safe: whether this thread is the queued writer's.
bool on_log_writer_thread();
// Lines dropped so far because the queue was full while the writer was stuck.
std::uint64_t dropped_log_lines();
// Tests: how long the writer may spend on one line before it counts as stuck (50 ms unless set).
void set_log_stuck_after(std::chrono::milliseconds limit);
// The fork hooks of the queued writer (installed with the output): the child of a fork starts with an
// empty queue and starts its own writer on its first line.
void log_before_fork();
void log_after_fork_in_parent();
void log_after_fork_in_child();

// Every occurrence of `secret` in a log line is written as "[redacted]", whichever value carried it.
// An empty secret is ignored.
void add_log_secret(std::string secret);

// The form of a value from outside (a request, a page, a file, a child's output) in a log line: secrets
// redacted, the query and fragment of every web address in it redacted ("https://h/p?[redacted]"), cut
// at `max_bytes` on a character boundary, and quoted in the debug form, so that it can neither forge a
// line, nor leak a signed address, nor flood the log. A cut value is followed by "…({n} bytes)" with its
// whole length.
inline constexpr std::size_t LOG_VALUE_MAX_BYTES = 128;
// Texts read as diagnostics (a child's output lines, error texts, paths, web addresses): more is kept.
inline constexpr std::size_t LOG_TEXT_MAX_BYTES = 1024;
std::string log_value(std::string_view value, std::size_t max_bytes = LOG_VALUE_MAX_BYTES);
// Some(log_value) or None.
std::string log_optional_value(const std::optional<std::string>& value, std::size_t max_bytes = LOG_VALUE_MAX_BYTES);

// While one is alive on a thread, the lines that thread logs are held and written when the outermost one
// ends: declared before a lock, it keeps every log write out of the locked section.
class DeferredLogLines {
 public:
  DeferredLogLines();
  ~DeferredLogLines();
  DeferredLogLines(const DeferredLogLines&) = delete;
  DeferredLogLines& operator=(const DeferredLogLines&) = delete;
};

}  // namespace corvane
