// Where the program's log lines are written: standard error, through the queued writer of core/log.hpp.
#pragma once

#include <string_view>

namespace corvane::platform {

// Start-up, before any thread: log lines are queued for one writer thread that writes each line to
// standard error with one write (continued after a partial one), so a standard error nobody reads stops
// only that thread; lines are dropped only when standard error is something that can stall (not a file).
// The writer thread takes no asynchronous signal. Forked children start with a writer of their own.
void install_log_output();

// The writer's output: the whole text to standard error; gives up on an error other than an interrupt.
void write_standard_error(std::string_view text);

// Async-signal-safe, and allocates nothing. The line that says why the program ends,
// "[exit] the program ends: {cause}", written as the log's last: after what the queued writer still holds
// (end_log_writer), and with nothing of the log after it. Only the first call in the process writes; a
// later one writes nothing, and returns once the first one's line is out (at once on the thread that is
// writing it). Standard error is waited for a bounded time only, so an output nobody reads never keeps
// the program from ending.
void write_exit_line(std::string_view cause);

}  // namespace corvane::platform
