// How the program ends when nothing of its exit path runs: each case prepares a forked child as the
// program prepares itself, ends it, and reads its standard error.
#include "platform/startup.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace corvane::platform {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Ended {
  int status = 0;  // as waitpid gives it
  std::vector<std::string> lines;

  bool by_signal(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  std::string last() const { return lines.empty() ? std::string() : lines.back(); }
  std::size_t exit_lines() const {
    std::size_t n = 0;
    for (const std::string& line : lines) n += line.starts_with("[exit] ") ? 1 : 0;
    return n;
  }
};

// Runs `end` in a forked child prepared as the program is (no core file left behind), with standard
// error a pipe read to its end.
Ended end_prepared_child(const std::function<void()>& before, const std::function<void()>& end) {
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    before();
    prepare_process();
    say_why_on_free_signals();
    log_line("[test] prepared");
    end();
    ::sleep(20);
    ::_exit(99);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) break;
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  Ended ended;
  ::waitpid(pid, &ended.status, 0);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ended.lines.push_back(text.substr(start, end - start));
  }
  return ended;
}

bool at_default(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_DFL;
}

// Every signal whose default action ends a process, other than those the exit path takes (the stop
// signals, held for the event loop) and SIGPIPE (ignored), says why and ends the process by itself.
TEST(Startup, EverySignalThatWouldEndTheProgramSaysWhyLastAndEndsItAsItWould) {
  const std::vector<int> not_ending = {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU};
  const std::vector<int> left_alone = {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  int tested = 0;
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (s > SIGSYS && s < SIGRTMIN) continue;  // the C library's own
    if (std::find(not_ending.begin(), not_ending.end(), s) != not_ending.end()) continue;
    if (std::find(left_alone.begin(), left_alone.end(), s) != left_alone.end()) continue;
    // A sanitizer takes some faults before us, and keeps them.
    if (!at_default(s)) continue;
    SCOPED_TRACE(signal_name(s));
    const Ended ended = end_prepared_child([] {}, [s] { ::kill(::getpid(), s); });
    EXPECT_TRUE(ended.by_signal(s)) << ended.status;
    EXPECT_EQ(ended.last(), "[exit] the program ends: " + signal_name(s));
    EXPECT_EQ(ended.exit_lines(), 1u);
    EXPECT_EQ(ended.lines.front(), "[test] prepared");
    ++tested;
  }
  EXPECT_GE(tested, 40);
}

// A handler a library installed before the program prepared itself stays the library's: it ends the
// process its own way here, with no line of ours.
void library_handler(int) { ::_exit(7); }

TEST(Startup, ASignalALibraryTookFirstStaysTheLibrarys) {
  for (const int s : {SIGUSR2, SIGQUIT}) {
    SCOPED_TRACE(signal_name(s));
    const Ended ended = end_prepared_child([s] { std::signal(s, library_handler); }, [s] { ::kill(::getpid(), s); });
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 7) << ended.status;
    EXPECT_EQ(ended.exit_lines(), 0u);
  }
}

// Deep enough to overflow any stack, and not a loop the compiler could make of it.
int descend(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return depth >= 0 ? descend(depth + 1) + frame[0] : 0;
}

// Where an allocation is kept, so that the compiler cannot leave it out.
void* volatile g_kept = nullptr;

TEST(Startup, EndingsThatComeFromInsideSayWhyOnce) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int signal;  // or 0: exited with status 3
    const char* cause;
    bool sanitizer_takes_it;
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT, "SIGABRT", false},
      // Its line is written, then the abort's handler finds it there and adds none.
      {"a failed allocation", [] { g_kept = ::operator new (std::size_t{1} << 62); }, SIGABRT,
       "memory allocation failed", true},
      {"a stack overflow on the main thread", [] { (void)descend(0); }, SIGSEGV, "SIGSEGV", true},
      {"a stack overflow on a pool thread",
       [] {
         runtime::set_pool_thread_start(give_thread_a_signal_stack);
         runtime::spawn([] { (void)descend(0); });
       },
       SIGSEGV, "SIGSEGV", true},
      {"exit() called by a library", [] { std::exit(3); }, 0, "a library called exit()", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sanitizer_takes_it && kAddressSanitizer) continue;
    const Ended ended = end_prepared_child([] {}, c.end);
    if (c.signal != 0) {
      EXPECT_TRUE(ended.by_signal(c.signal)) << ended.status;
    } else {
      EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 3) << ended.status;
    }
    EXPECT_EQ(ended.last(), std::string("[exit] the program ends: ") + c.cause);
    EXPECT_EQ(ended.exit_lines(), 1u);
  }
}

}  // namespace
}  // namespace corvane::platform
