// Process-wide start-up services of the operating system.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace corvane::platform {

// Main thread, first thing in main: SIGPIPE is ignored (a write to a dead worker's stdin or a closed
// socket must fail, not kill the program), the stop signals are held back (see release_stop_signals),
// every descriptor the program inherited is marked close-on-exec so that no child keeps it, log lines go
// through the queued writer (install_log_output), and large allocations go back to the system when freed.
// Every other signal whose default action ends the process, and that nothing has taken yet, gets a
// handler that writes "[exit] the program ends: SIGQUIT" (with the signal's name) as the log's last line
// and then ends the process by the signal's default action, a core dump included; the faults run it on a
// stack of its own (this thread's, and each thread's that calls give_thread_a_signal_stack), so that a
// stack overflow still says why. A library that installs its own handler later keeps it. The signals
// that have no meaning of their own (SIGUSR1, SIGUSR2, the real-time ones) are left to
// say_why_on_free_signals. An allocation that fails ends the process at once, without unwinding, after
// the last line "memory allocation failed", by abort (so with SIGABRT's status, and no second line); one
// that a library ends with exit() has "a library called exit()" (the program's own exits use _Exit).
void prepare_process();

// Main thread, once the libraries have taken the signals they use for themselves (the web engine does
// when its first view is made): those of SIGUSR1, SIGUSR2 and the real-time signals still at their
// default get the handler of prepare_process.
void say_why_on_free_signals();

// Any thread the program starts, first thing: a stack of its own for the handler of a fault (see
// prepare_process), released when the thread ends.
void give_thread_a_signal_stack();

// The signals by which the session or the user asks the program to stop: a logout, a shutdown or a
// plain kill (SIGTERM), an interrupt from the terminal (SIGINT), the terminal going away (SIGHUP). Each
// must end the program the way closing its window does, never by their default action, which would
// leave children running and staged files behind.
std::span<const int> stop_signals();

// The faults: the process cannot go on where one came from, and a stack overflow is one of them. Their
// handler runs on a stack of its own, and no thread blocks them (blocked, the kernel ends the process
// without its handler).
std::span<const int> fault_signals();

// Any thread. A signal's name for the log, "SIGTERM", or "signal 64" for one without a name.
std::string signal_name(int signal);

// Event-loop thread, once, when its loop watches the stop signals. Until then they are held pending for
// the whole process (every thread started meanwhile holds them too, and one a library started earlier
// only notes them), so one sent while the program starts ends it through the loop as well; from now on
// this thread takes them.
void release_stop_signals();

// After the program's exit path: ends the process by `signal` with its default action, so that the
// parent sees it killed by that signal (a shell shows 128 + its number), as it would without our
// clean-up. Falls back to exiting with 128 + the number.
[[noreturn]] void end_by_signal(int signal);

// Runs `work` on a new thread with a stack of `stack_size` bytes and the given name (at most 15
// characters), and waits for it to end. The error text is the system's when the thread cannot be
// created.
Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& work);

}  // namespace corvane::platform
