// Where the program's log lines are written: standard error, through the queued writer of core/log.hpp.
#pragma once

#include <string_view>

namespace corvane::platform {

// Start-up, before any thread: log lines are queued for one writer thread that writes each line to
// standard error with one write (continued after a partial one), so a standard error nobody reads stops
// only that thread; lines are dropped only when standard error is something that can stall (not a file).
// Forked children start with a writer of their own.
void install_log_output();

// The writer's output: the whole text to standard error; gives up on an error other than an interrupt.
void write_standard_error(std::string_view text);

}  // namespace corvane::platform
