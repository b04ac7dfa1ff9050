// Process-wide start-up services of the operating system.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace corvane::platform {

// Main thread, first thing in main: SIGPIPE is ignored (a write to a dead worker's stdin or a closed
// socket must fail, not kill the program), every descriptor the program inherited is marked
// close-on-exec so that no child keeps it, log lines go through the queued writer (install_log_output),
// and large allocations go back to the system when freed.
void prepare_process();

// Runs `work` on a new thread with a stack of `stack_size` bytes and the given name (at most 15
// characters), and waits for it to end. The error text is the system's when the thread cannot be
// created.
Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& work);

}  // namespace corvane::platform
