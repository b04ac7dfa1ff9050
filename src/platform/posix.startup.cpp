#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log_output.hpp"
#include "platform/startup.hpp"

namespace corvane::platform {

namespace {

constexpr int LARGE_ALLOCATION_BYTES = 512 * 1024;
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : STOP_SIGNALS) sigaddset(&set, s);
  return set;
}

void mark_cloexec_by_listing() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 3; fd < 1024; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return;
  }
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

// A stop signal taken before the event loop watches them: see prepare_process.
std::atomic<int> early_stop{0};

void note_early_stop(int signal) {
  int none = 0;
  early_stop.compare_exchange_strong(none, signal);
}

void* thread_entry(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on inherits the mask. Children do not: the child-process service gives
  // each an empty mask and default dispositions.
  const sigset_t stop = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A thread a library started before main (the web engine's) holds nothing back: a stop signal it takes
  // before the loop watches them is only noted, and raised again by release_stop_signals.
  struct sigaction note {};
  note.sa_handler = note_early_stop;
  // Noting it is all the handler does: the call that thread was in goes on as if nothing came.
  note.sa_flags = SA_RESTART;
  sigfillset(&note.sa_mask);
  for (const int s : STOP_SIGNALS) sigaction(s, &note, nullptr);
  // Standard input, output and error stay inheritable; children get their own anyway.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_cloexec_by_listing();
  install_log_output();
  // The bridge takes bodies of tens of megabytes on pool threads. With the allocator's moving threshold
  // a freed big buffer raises it, the next ones land in the threads' heaps and stay resident after the
  // request; a fixed threshold keeps every big buffer a mapping of its own, returned when freed. The
  // price is paid on every such allocation (fresh pages, then an unmapping felt by all threads), so a
  // path that needs buffers this large over and over keeps and reuses them (a long answer's pieces).
  mallopt(M_MMAP_THRESHOLD, LARGE_ALLOCATION_BYTES);
}

std::span<const int> stop_signals() { return STOP_SIGNALS; }

std::string signal_name(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
}

void release_stop_signals() {
  const sigset_t stop = stop_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  if (const int noted = early_stop.exchange(0); noted != 0) ::raise(noted);
}

// Re-raised rather than exiting with 128 + the number: only a death by the signal tells a parent that
// waits for us (a session manager, a service manager, a shell running a script that is interrupted)
// that we were stopped rather than failed, and a shell's own interrupt handling relies on it.
void end_by_signal(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Sent to this thread, which no longer blocks it: delivered before raise returns.
  ::raise(signal);
  std::_Exit(128 + signal);
}

Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) return fail(std::strerror(err));
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace corvane::platform
