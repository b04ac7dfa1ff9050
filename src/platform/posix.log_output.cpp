#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <span>
#include <thread>

#include "core/log.hpp"
#include "platform/log_output.hpp"
#include "platform/startup.hpp"

namespace corvane::platform {

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// A file or a device such as /dev/null takes every write in its time; a pipe, a socket or a terminal
// can hold one for as long as nobody reads (or the terminal is paused).
bool standard_error_may_stall() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return false;
  return !(S_ISCHR(st.st_mode) && ::isatty(STDERR_FILENO) == 0);
}

// A handler that writes the last line waits for the writer: a signal delivered to the writer itself
// would leave that handler waiting for nothing. The faults are left open, as blocking one only makes the
// kernel end the process without its handler.
sigset_t asynchronous_signals() {
  sigset_t set;
  sigfillset(&set);
  for (const int fault : fault_signals()) sigdelset(&set, fault);
  return set;
}

// For a writer started on a first line (in a forked child): from its first step on.
void take_no_asynchronous_signal() {
  const sigset_t set = asynchronous_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Written with one system call, so that nothing another part of the process writes to standard error
// directly can land inside the line; standard error is waited for until `deadline` only.
void write_until(std::span<iovec> parts, Clock::time_point deadline) {
  while (!parts.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
    ssize_t n = ::writev(STDERR_FILENO, parts.data(), static_cast<int>(parts.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    while (!parts.empty() && static_cast<std::size_t>(n) >= parts.front().iov_len) {
      n -= static_cast<ssize_t>(parts.front().iov_len);
      parts = parts.subspan(1);
    }
    if (!parts.empty()) {
      parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + n;
      parts.front().iov_len -= static_cast<std::size_t>(n);
    }
  }
}

// How long the last line waits for standard error once the writer is done with it.
constexpr auto kLastLineWrite = std::chrono::milliseconds(500);

enum LastLine : int { kNone, kBeingWritten, kWritten };
std::atomic<int> g_last_line{kNone};
thread_local bool t_writing_last_line = false;

}  // namespace

void install_log_output() {
  static const bool installed = [] {
    ::pthread_atfork(&log_before_fork, &log_after_fork_in_parent, &log_after_fork_in_child);
    // A library that ends the process with exit() still lets the queued lines out; the program's own
    // exits write their last line before _Exit.
    std::atexit([] { flush_log(); });
    return true;
  }();
  (void)installed;
  set_log_output(&write_standard_error, standard_error_may_stall(), &take_no_asynchronous_signal);
  // Started now, with those signals blocked from its first instruction: one sent before it could block
  // them itself would find it.
  const sigset_t set = asynchronous_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  start_log_writer();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void write_exit_line(std::string_view cause) {
  int none = kNone;
  if (!g_last_line.compare_exchange_strong(none, kBeingWritten)) {
    // Two endings at once (a fault on another thread during the exit path, the abort that follows the
    // out-of-memory line): the first one's line stands, and stays the last. It is waited for as long as
    // the writer and standard error may hold it, with a moment to spare.
    const auto deadline = Clock::now() + LOG_FLUSH_LIMIT + kLastLineWrite + std::chrono::milliseconds(100);
    while (!t_writing_last_line && g_last_line.load() != kWritten && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return;
  }
  t_writing_last_line = true;
  if (end_log_writer()) {
    static constexpr std::string_view start = "[exit] the program ends: ";
    char end = '\n';
    iovec parts[] = {
        {const_cast<char*>(start.data()), start.size()}, {const_cast<char*>(cause.data()), cause.size()}, {&end, 1}};
    write_until(parts, Clock::now() + kLastLineWrite);
  }
  g_last_line.store(kWritten);
}

}  // namespace corvane::platform
