#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/log.hpp"
#include "platform/log_output.hpp"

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

// A file or a device such as /dev/null takes every write in its time; a pipe, a socket or a terminal
// can hold one for as long as nobody reads (or the terminal is paused).
bool standard_error_may_stall() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return false;
  return !(S_ISCHR(st.st_mode) && ::isatty(STDERR_FILENO) == 0);
}

}  // namespace

void install_log_output() {
  static const bool installed = [] {
    ::pthread_atfork(&log_before_fork, &log_after_fork_in_parent, &log_after_fork_in_child);
    // A library that ends the process with exit() (the toolkit does when the display goes away) still
    // lets the queued lines out; the program's own exits flush before _Exit.
    std::atexit([] { flush_log(); });
    return true;
  }();
  (void)installed;
  set_log_output(&write_standard_error, standard_error_may_stall());
}

}  // namespace corvane::platform
