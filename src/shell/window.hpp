// The window of our shell, as seen by start-up: toolkit set-up and the event loop.
#pragma once

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {

// Main thread, once, before any window exists. Initialises the toolkit without command-line
// arguments, makes this thread the event-loop thread and routes runtime::post_to_main to it.
// The error text says why the toolkit could not start (no display).
Status init_window_system();

// How the event loop ended, which the exit path names: the window was closed, or destroyed by another
// program (the toolkit takes that as a close); a stop signal came (`signal`, which the process must then
// end by); or the connection to the display was lost.
struct LoopEnd {
  enum class Cause { window_closed, window_destroyed, stop_signal, display_lost };
  Cause cause = Cause::window_closed;
  int signal = 0;
};

// Main thread, after init_window_system. When the connection to the display is lost the toolkit cannot
// go on, and would end the process on its own; instead `end` is called with display_lost, once, on the
// thread that found the connection gone. It is the program's exit path and must not return.
void end_when_display_lost(void (*end)(const LoopEnd&));

// Event-loop thread. Opens the application's one window, runs the setup hook, loads the first page,
// and runs the event loop until the window is closed or destroyed, or a stop signal
// (platform::stop_signals, held until now) comes.
LoopEnd run_window(shell::Application& app);

}  // namespace corvane::shell
