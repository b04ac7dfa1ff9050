// The window of our shell, as seen by start-up: toolkit set-up and the event loop.
#pragma once

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {

// Main thread, once, before any window exists. Initialises the toolkit without command-line
// arguments, makes this thread the event-loop thread and routes runtime::post_to_main to it.
// The error text says why the toolkit could not start (no display).
Status init_window_system();

// Event-loop thread. Opens the application's one window, runs the setup hook, loads the first page,
// and runs the event loop until the window is closed. Answers the loop's exit status.
int run_window(shell::Application& app);

}  // namespace corvane::shell
