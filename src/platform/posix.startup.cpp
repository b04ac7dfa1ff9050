#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/log.hpp"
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

constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

bool is_fault(int signal) {
  for (const int f : FAULTS) {
    if (f == signal) return true;
  }
  return false;
}

// SIGCHLD, SIGCONT, SIGURG and SIGWINCH are ignored by default, and SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU
// stop the process: none of them ends it.
bool ends_the_process_by_default(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      // Between SIGSYS and SIGRTMIN lie the C library's own, which are not ours to take.
      return (signal >= 1 && signal <= SIGSYS) || (signal >= SIGRTMIN && signal <= SIGRTMAX);
  }
}

// Written before any handler is installed: the handler only looks the name up.
constexpr std::size_t NAME_BYTES = 16;
char names[_NSIG][NAME_BYTES];

void say_why_and_end(int signal, siginfo_t* info, void*) {
  // The log's writer takes no signal but the faults; one sent to the whole process (kill -SEGV) that
  // lands there is handed on to another thread, for whose line the writer must be free to finish.
  if ((info->si_code == SI_USER || info->si_code == SI_QUEUE) && on_log_writer_thread()) {
    ::kill(::getpid(), signal);
    return;
  }
  write_exit_line(names[signal]);
  end_by_signal(signal);
}

// Signals with no meaning of their own, which libraries take for their own use: the web engine takes
// SIGUSR1 for its collector when its first view is made, and complains of a handler it finds there.
bool is_free_for_use(int signal) { return signal == SIGUSR1 || signal == SIGUSR2 || signal >= SIGRTMIN; }

// Every signal that would end the process, but SIGKILL (which cannot be caught) and the stop signals
// (the exit path's).
void install_last_words(bool free_for_use) {
  for (int s = 1; s < _NSIG; ++s) {
    if (s == SIGKILL || !ends_the_process_by_default(s) || is_free_for_use(s) != free_for_use) continue;
    bool stop = false;
    for (const int t : STOP_SIGNALS) stop = stop || t == s;
    if (stop) continue;
    // A library that took one before us (and SIGPIPE, ignored) keeps it.
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    const std::string name = signal_name(s);
    std::memcpy(names[s], name.data(), std::min(name.size(), NAME_BYTES - 1));
    struct sigaction say {};
    say.sa_sigaction = say_why_and_end;
    // Nothing else runs on this thread while it says why; a second fault in it ends the process at once.
    sigfillset(&say.sa_mask);
    say.sa_flags = SA_SIGINFO | (is_fault(s) ? SA_ONSTACK : 0);
    sigaction(s, &say, nullptr);
  }
}

// Enough for say_why_and_end, which calls nothing that needs more than a few frames.
constexpr std::size_t SIGNAL_STACK_BYTES = 64 * 1024;

// A stack of the thread's own for the fault handler, from the system rather than the heap (the fault may
// be the heap's), given back when the thread ends.
class SignalStack {
 public:
  SignalStack() {
    void* memory = ::mmap(nullptr, SIGNAL_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, SIGNAL_STACK_BYTES);
      return;
    }
    memory_ = memory;
  }
  ~SignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    ::munmap(memory_, SIGNAL_STACK_BYTES);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* memory_ = nullptr;
};

// Allocation failure ends the process at once, without unwinding: its status is the abort's.
void out_of_memory() {
  // Its line is written without memory of its own; a second failure must not come back here.
  std::set_new_handler(nullptr);
  write_exit_line("memory allocation failed");
  // Its handler finds the last line written, and adds none.
  std::abort();
}

// The program's own exits all go through _Exit: exit() is a library's.
void on_library_exit() { write_exit_line("a library called exit()"); }

void* thread_entry(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void prepare_process() {
  std::set_new_handler(out_of_memory);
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
  std::atexit(on_library_exit);
  give_thread_a_signal_stack();
  install_last_words(false);
  // The bridge takes bodies of tens of megabytes on pool threads. With the allocator's moving threshold
  // a freed big buffer raises it, the next ones land in the threads' heaps and stay resident after the
  // request; a fixed threshold keeps every big buffer a mapping of its own, returned when freed. The
  // price is paid on every such allocation (fresh pages, then an unmapping felt by all threads), so a
  // path that needs buffers this large over and over keeps and reuses them (a long answer's pieces).
  mallopt(M_MMAP_THRESHOLD, LARGE_ALLOCATION_BYTES);
}

void say_why_on_free_signals() { install_last_words(true); }

void give_thread_a_signal_stack() { static thread_local SignalStack stack; }

std::span<const int> stop_signals() { return STOP_SIGNALS; }

std::span<const int> fault_signals() { return FAULTS; }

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
