// The guardian is a fork of the program taken before any thread exists, so it holds no lock, no thread
// and no connection of the program's. It learns the process groups over a sequenced-packet socket and
// acts only when every copy of the program's end is closed: by then the program is gone, whether it
// returned, crashed or was killed, and every record it (or a child being started) sent has been read.
// The program watches it in turn, and says so in its log when the guardian is gone.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/guardian.hpp"
#include "platform/posix.descriptor.hpp"
#include "platform/posix.guardian.hpp"
#include "platform/startup.hpp"

extern char** environ;

namespace corvane::platform {

namespace {

// Fixed in the guardian, so that its end never collides with the standard descriptors it replaces.
constexpr int GUARDIAN_END = 3;
constexpr int PROGRAM_PIDFD = 4;

// The program's side, set once before any other thread exists. The socket is never closed: a child being
// started may hold its number until it runs its program, and that number must name no other file.
struct ProgramSide {
  Descriptor end;
  std::atomic<bool> gone{false};  // the guardian's end was seen: no record is sent any more
};
ProgramSide& program_side() {
  static auto* side = new ProgramSide;  // never destroyed: children may be started until the last moment
  return *side;
}

// Signals a terminal or a session sends to a whole process group, or a user to what looks like part of
// the program: none of them may end the guardian before the program's end is known.
constexpr int IGNORED_SIGNALS[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,
                                   SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};

// Records from a child being started may still come after the program's end (the child holds its copy
// of the socket until it runs its program, which takes well under this), and nothing else will.
constexpr int LINGER_MS = 500;

// A failure of the system's that tests make happen (fail_in_guardian_for_test); none otherwise.
struct InjectedFailure {
  guardian::Call call{};
  std::size_t records = 0;
  int error = 0;
};
InjectedFailure injected;

bool fails_here(guardian::Call call, std::size_t records) {
  if (injected.error == 0 || injected.call != call || records < injected.records) return false;
  errno = injected.error;
  return true;
}

// The guardian can no longer learn what the program holds, or when it ends. While the program runs it
// cannot know which of its groups should end, and ends none: it tells the program why and leaves, and
// the program's exit path still ends every child. A program already gone has its groups ended as usual.
[[noreturn]] void give_up(guardian::Call call, int error, pid_t program, const std::vector<std::int32_t>& groups) {
  if (::getppid() != program) {
    for (const std::int32_t group : groups) ::kill(-group, SIGKILL);
  }
  const guardian::Failure failure{call, error};
  (void)::send(GUARDIAN_END, &failure, sizeof failure, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::_exit(guardian::FAILED_STATUS);
}

// `end` and `program` (a pidfd, or -1) as descriptors 3 and 4, and nothing else of the program's open:
// no pipe the program's parent reads to its end, no socket, no file on a mount that is to be unmounted.
void keep_only(int end, int program) {
  constexpr int ABOVE = 100;
  const int moved_end = ::fcntl(end, F_DUPFD, ABOVE);
  const int moved_program = program >= 0 ? ::fcntl(program, F_DUPFD, ABOVE) : -1;
  ::dup2(moved_end, GUARDIAN_END);
  if (moved_program >= 0) ::dup2(moved_program, PROGRAM_PIDFD);
  const unsigned first_closed = moved_program >= 0 ? PROGRAM_PIDFD + 1 : GUARDIAN_END + 1;
  if (::close_range(first_closed, ~0U, 0) != 0) {
    for (int fd = static_cast<int>(first_closed); fd < 1024; ++fd) ::close(fd);
  }
  Descriptor null(::open("/dev/null", O_RDWR));
  for (int fd = 0; fd < GUARDIAN_END && null; ++fd) ::dup2(null.get(), fd);
  // Opened as one of 0-2 (which were closed), it is one of them now, and stays.
  if (null && null.get() <= STDERR_FILENO) (void)null.release();
}

// The guardian is forked before the program takes its secrets (the bridge token) out of its environment,
// and what the system shows of a process's environment is the block it was started with: the guardian
// needs none of it, so it is wiped in place.
void forget_environment() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    ::explicit_bzero(*entry, std::strlen(*entry));
  }
  environ = nullptr;
}

[[noreturn]] void guard(int end, pid_t program) {
  // A group of its own: a kill of the program's group, or an interrupt from its terminal, spares it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "corvane-guard", 0, 0, 0);
  for (const int s : IGNORED_SIGNALS) std::signal(s, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // The end of file on the socket says the program is gone, unless a process forked from it without
  // running another program still holds a copy; the program's own end, watched too, says it then.
  int watched = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (watched >= 0 && ::getppid() != program) watched = -1;  // gone already: the socket tells
  keep_only(end, watched);
  forget_environment();
  if (::chdir("/") != 0) {
    // Only the current folder stays held; the groups are still ended.
  }

  std::vector<std::int32_t> groups;
  std::size_t taken = 0;
  pollfd sources[2] = {{GUARDIAN_END, POLLIN, 0}, {PROGRAM_PIDFD, POLLIN, 0}};
  bool program_gone = false;
  for (;;) {
    const nfds_t count = watched >= 0 && !program_gone ? 2 : 1;
    const int ready =
        fails_here(guardian::Call::poll, taken) ? -1 : ::poll(sources, count, program_gone ? LINGER_MS : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) give_up(guardian::Call::poll, errno, program, groups);
    if (ready == 0) break;  // the program is gone, and so is every record it may have left
    if (count == 2 && sources[1].revents != 0) program_gone = true;
    if (sources[0].revents == 0) continue;
    guardian::Record record{};
    const ssize_t n =
        fails_here(guardian::Call::recv, taken) ? -1 : ::recv(GUARDIAN_END, &record, sizeof record, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) give_up(guardian::Call::recv, errno, program, groups);
    if (n == 0) break;  // every copy of the program's end is closed
    ++taken;
    if (static_cast<std::size_t>(n) != sizeof record || record.group <= 0) continue;
    if (record.hold != 0) {
      groups.push_back(record.group);
    } else if (auto found = std::find(groups.begin(), groups.end(), record.group); found != groups.end()) {
      *found = groups.back();
      groups.pop_back();
    }
  }
  // Only groups whose leader the program had not reaped are left: none of their ids can have been
  // given to another process while the program lived.
  for (const std::int32_t group : groups) ::kill(-group, SIGKILL);
  ::_exit(0);
}

// How the guardian ended, for the log: "the guardian ended (killed by SIGKILL)", "the guardian failed (its
// poll failed: Cannot allocate memory; exit status 2)".
std::string ending(const siginfo_t& info) {
  if (info.si_code != CLD_EXITED) return "the guardian ended (killed by " + signal_name(info.si_status) + ")";
  guardian::Failure failure{};
  bool failed = false;
  if (info.si_status == guardian::FAILED_STATUS) {
    // A guardian that left records unread makes the first read say so (ECONNRESET), and the next one
    // brings what it sent.
    for (int read = 0; read < 2 && !failed; ++read) {
      failed = ::recv(program_side().end.get(), &failure, sizeof failure, MSG_DONTWAIT) == sizeof failure;
    }
  }
  if (!failed) return fmt::format("the guardian ended (exit status {})", info.si_status);
  return fmt::format("the guardian failed (its {} failed: {}; exit status {})",
                     failure.call == guardian::Call::poll ? "poll" : "recv",
                     std::generic_category().message(failure.error), info.si_status);
}

// A user may stop or kill the guardian (it looks like part of the program), and it gives up when a call
// of its own fails. Its end is reaped here; from then on the service alone ends the children, at the
// program's exit.
void watch(pid_t guardian) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(guardian), &info, WEXITED) != 0) {
    if (errno != EINTR) return;
  }
  program_side().gone.store(true);
  logf("[guardian] {}: children now end with the program when it exits, but no longer when it is killed", ending(info));
}

}  // namespace

Status start_guardian() {
  ProgramSide& side = program_side();
  if (side.end) return {};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(std::string("cannot start the guardian: ") + std::strerror(errno));
  }
  Descriptor program_end(ends[0]);
  Descriptor guardian_end(ends[1]);
  const pid_t program = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("cannot start the guardian: ") + std::strerror(errno));
  if (pid == 0) {
    program_end.reset();
    guard(guardian_end.get(), program);
  }
  guardian_end.reset();
  side.end = std::move(program_end);

  // Every signal blocked in the watcher: the stop signals are for the event loop alone.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  Status watched;
  try {
    std::thread(watch, pid).detach();
  } catch (const std::system_error& e) {
    watched = fail(std::string("the guardian's end will not be seen: ") + e.what());
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return watched;
}

namespace guardian {

int socket_descriptor() {
  const ProgramSide& side = program_side();
  return side.gone.load(std::memory_order_relaxed) ? -1 : side.end.get();
}

CORVANE_CHILD_SIDE int send_record(int socket, bool hold, int group) {
  const Record record{hold ? 1 : 0, group};
  for (;;) {
    if (::syscall(SYS_sendto, socket, &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void fail_in_guardian_for_test(Call call, int records, int error) {
  injected = InjectedFailure{call, static_cast<std::size_t>(records), error};
}

}  // namespace guardian

}  // namespace corvane::platform
