// POSIX backend of the child-process service: a clone that shares our memory until the exec, as
// posix_spawn makes (safe in a threaded process, unlike a fork that copies our locks), close-on-exec
// pipes, and a child in its own process group, handed to the guardian before its program runs and let go
// by it before it is reaped.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/posix.descriptor.hpp"
#include "platform/posix.guardian.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// Owns a pipe pair until the child is started; whatever is left open is closed on every path.
struct Pipe {
  Descriptor read;
  Descriptor write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return 0;
  }
};

// Inherited files go to descriptors 3, 4, ... in the child. Their own numbers may be among those, so
// each is first given a copy above the range: no dup2 into the range can then overwrite one not yet moved.
struct InheritedCopies {
  std::vector<Descriptor> copies;
  std::vector<int> numbers;  // the copies' numbers, as the child reads them
  int take(const std::vector<std::shared_ptr<const FileHandle>>& files) {
    const int above = STDERR_FILENO + 1 + static_cast<int>(files.size());
    for (const auto& file : files) {
      if (!file || file->native() < 0) return EBADF;
      Descriptor copy(::fcntl(file->native(), F_DUPFD_CLOEXEC, above));
      if (!copy) return errno;
      numbers.push_back(copy.get());
      copies.push_back(std::move(copy));
    }
    return 0;
  }
};

// Ended children whose release the guardian could not take at once (it is stopped, its socket full):
// left unreaped, in the order they ended, so that their ids, and with them their groups', stay ours
// while the guardian may still act on them.
struct Unreleased {
  std::mutex mutex;
  std::vector<pid_t> children;
};
Unreleased& unreleased() {
  static auto* u = new Unreleased;  // never destroyed: waiter threads may reap until the last moment
  return *u;
}

// Blocks until the child has ended, and leaves it unreaped; 0 or the error.
int wait_until_ended(pid_t pid, siginfo_t& info) {
  for (;;) {
    info = siginfo_t{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// `child` has ended: the guardian lets its group go if it holds it, and then it is reaped, and so is every
// child left unreleased before it whose release now goes through.
void release_and_reap(pid_t child, bool held) {
  auto reap = [](pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  Unreleased& u = unreleased();
  std::lock_guard lock(u.mutex);
  if (held) {
    u.children.push_back(child);
  } else {
    reap(child);
  }
  const int socket = guardian::socket_descriptor();
  auto kept = u.children.begin();
  for (; kept != u.children.end(); ++kept) {
    // Only a full socket keeps a child: a guardian that is gone acts on nothing.
    if (socket >= 0 && guardian::send_record(socket, false, *kept) == EAGAIN) break;
    reap(*kept);
  }
  u.children.erase(u.children.begin(), kept);
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, bool held, Descriptor stdin_fd, Descriptor stdout_fd, Descriptor stderr_fd)
      : pid_(pid), held_(held), stdin_(std::move(stdin_fd)) {
    out_[0] = std::move(stdout_fd);
    out_[1] = std::move(stderr_fd);
  }

  ~PosixProcess() override {
    if (!reaped_) {
      // Only reached when the service could not start its threads: never leave a zombie behind.
      ::kill(-pid_, SIGKILL);
      siginfo_t info;
      (void)wait_until_ended(pid_, info);
      reap();
    }
  }

  int pid() const override { return pid_; }

  void wait_readable(OutputStream stream) override {
    pollfd entry{out_[index(stream)].get(), POLLIN, 0};
    if (entry.fd < 0) return;
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
  }

  Result<std::size_t> read(OutputStream stream, char* buffer, std::size_t size) override {
    const int fd = out_[index(stream)].get();
    if (fd < 0) return std::size_t{0};
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(fmt::format("reading the child's output failed: {}", errno_text(errno)));
    }
  }

  std::size_t bytes_available(OutputStream stream) override {
    const int fd = out_[index(stream)].get();
    int count = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
  }

  void close_output(OutputStream stream) override { out_[index(stream)].reset(); }

  Result<ProcessExit> wait_exit() override {
    siginfo_t info;
    if (const int error = wait_until_ended(pid_, info); error != 0) {
      return fail(fmt::format("waiting for child {} failed: {}", pid_, errno_text(error)));
    }
    ProcessExit exit;
    if (info.si_code == CLD_EXITED) {
      exit.exit_code = info.si_status;
    } else {
      exit.signal = info.si_status;
    }
    return exit;
  }

  void reap() override {
    if (reaped_) return;
    release_and_reap(pid_, held_);
    reaped_ = true;
  }

  Status kill_group() override { return signal_group(SIGKILL); }
  Status terminate_group() override { return signal_group(SIGTERM); }

  Status write_stdin(std::string_view bytes) override {
    if (!stdin_) return fail("the child's standard input is closed");
    // A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. Block it here and
    // swallow the pending signal, so the program survives whatever its signal disposition is.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
      ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == EPIPE && !was_pending) {
      timespec zero{};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (error != 0) {
      return fail(fmt::format("writing to the child's standard input failed: {}", errno_text(error)));
    }
    return {};
  }

  void close_stdin() override { stdin_.reset(); }

 private:
  static int index(OutputStream stream) { return stream == OutputStream::out ? 0 : 1; }

  Status signal_group(int signal) {
    // Until the child is reaped its pid (the group id) stays ours, so the group cannot be a stranger's.
    if (reaped_) return {};
    if (::kill(-pid_, signal) == 0 || errno == ESRCH) return {};
    return fail(fmt::format("signalling process group {} failed: {}", pid_, errno_text(errno)));
  }

  pid_t pid_;
  bool held_;  // handed to the guardian, which must let it go before the reap
  Descriptor stdin_;
  Descriptor out_[2];
  bool reaped_ = false;
};

// Everything the child needs, made ready before it exists: between its start and its program it may
// not allocate or take a lock (it shares our memory while the thread that started it waits).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_source = -1;  // -1: /dev/null, here and for the two below
  int stdout_source = -1;
  int stderr_source = -1;
  const int* inherited = nullptr;  // to descriptors 3, 4, ...
  std::size_t inherited_count = 0;
  const char* working_dir = nullptr;
  int guardian = -1;
  // Set by the child: whether the guardian took it, and why not.
  bool held = false;
  int guardian_error = 0;
  int error = 0;  // set by the child when it fails before its program runs
};

// The kernel's own signal set and action (the C library's are larger, and hide two signals of its own).
constexpr std::size_t KERNEL_SIGSET_BYTES = sizeof(std::uint64_t);
struct KernelSigaction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  std::uint64_t mask = 0;
};

// The child's side below calls the kernel directly: a sanitizer's wrappers of the C library's calls would
// keep their books in the memory of the thread that started the child, which is ours.
[[noreturn]] CORVANE_CHILD_SIDE void child_failed(ChildPlan& plan, long error) {
  plan.error = static_cast<int>(error);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The result of a direct system call: the value, or minus the error.
CORVANE_CHILD_SIDE long sys_result(long value) { return value < 0 ? -errno : value; }

// A descriptor of ours given to the child under `target`, without close-on-exec; 0 or minus the error.
CORVANE_CHILD_SIDE long give(int source, int target) {
  const long done = source == target ? sys_result(::syscall(SYS_fcntl, target, F_SETFD, 0))
                                     : sys_result(::syscall(SYS_dup2, source, target));
  return done < 0 ? done : 0;
}

// `source` given to the child under `target`, or /dev/null opened with `flags` when there is none.
CORVANE_CHILD_SIDE long give_or_null(int source, int target, int flags) {
  if (source >= 0) return give(source, target);
  const long null = sys_result(::syscall(SYS_openat, AT_FDCWD, "/dev/null", flags));
  if (null < 0 || null == target) return null < 0 ? null : 0;
  const long done = give(static_cast<int>(null), target);
  ::syscall(SYS_close, null);
  return done;
}

// The child's side, on a stack of its own in our memory, with every signal blocked.
CORVANE_CHILD_SIDE int child_main(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  // Default dispositions: none of our handlers may run in a process that shares our memory, and an
  // ignored SIGPIPE would outlive the exec. Straight to the kernel, which also takes the C library's own
  // signals.
  const KernelSigaction default_action{};
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::syscall(SYS_rt_sigaction, s, &default_action, nullptr, KERNEL_SIGSET_BYTES);
  }
  // Own process group, so a kill reaches the child's own children too.
  if (long e = sys_result(::syscall(SYS_setpgid, 0, 0)); e < 0) child_failed(plan, -e);
  // Handed to the guardian before the program runs: the copy of the guardian's socket this child holds
  // until its exec keeps the guardian from acting before it has read this record, even if we die now.
  // A guardian that takes no record at once does not hold the start (the starting thread waits for us).
  if (plan.guardian >= 0) {
    plan.guardian_error = guardian::send_record(plan.guardian, true, static_cast<int>(::syscall(SYS_getpid)));
    plan.held = plan.guardian_error == 0;
  }

  if (plan.working_dir != nullptr) {
    if (long e = sys_result(::syscall(SYS_chdir, plan.working_dir)); e < 0) child_failed(plan, -e);
  }
  if (long e = give_or_null(plan.stdin_source, STDIN_FILENO, O_RDONLY); e < 0) child_failed(plan, -e);
  if (long e = give_or_null(plan.stdout_source, STDOUT_FILENO, O_WRONLY); e < 0) child_failed(plan, -e);
  if (long e = give_or_null(plan.stderr_source, STDERR_FILENO, O_WRONLY); e < 0) child_failed(plan, -e);
  for (std::size_t i = 0; i < plan.inherited_count; ++i) {
    if (long e = give(plan.inherited[i], STDERR_FILENO + 1 + static_cast<int>(i)); e < 0) child_failed(plan, -e);
  }
  // Descriptors that other code opened without close-on-exec (a listening socket, a library's file)
  // must not leak into the child either.
  const unsigned first_closed = STDERR_FILENO + 1 + static_cast<unsigned>(plan.inherited_count);
  // Ours are close-on-exec anyway: a kernel without close_range only loses this second guard.
  (void)::syscall(SYS_close_range, first_closed, ~0U, 0);

  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, KERNEL_SIGSET_BYTES);
  const long e = sys_result(::syscall(SYS_execve, plan.program, plan.argv, plan.envp));
  child_failed(plan, -e);
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone. A thread sanitizer puts a wrapper of its own in front of it that takes every
// clone for a fork and resets its books in the child, which here are the very books of this process.
CloneFunction system_clone() {
  static const CloneFunction found = [] {
    void* library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* symbol = library != nullptr ? ::dlsym(library, "clone") : nullptr;
    return symbol != nullptr ? reinterpret_cast<CloneFunction>(symbol) : &::clone;
  }();
  return found;
}

// Starts the child as posix_spawn does (a clone that shares our memory, this thread waiting until the
// child runs its program or fails), so that the child can hand itself to the guardian first. The pid, or
// minus the error.
pid_t clone_child(ChildPlan& plan) {
  constexpr std::size_t STACK_BYTES = 256 * 1024;
  void* stack = ::mmap(nullptr, STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -errno;
  // Every signal, the C library's own included: no handler of ours may run in the child, whose memory
  // is ours, before it sets its dispositions.
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t old = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, KERNEL_SIGSET_BYTES);
  const pid_t pid =
      system_clone()(child_main, static_cast<char*>(stack) + STACK_BYTES, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, KERNEL_SIGSET_BYTES);
  ::munmap(stack, STACK_BYTES);
  return pid < 0 ? -error : pid;
}

}  // namespace

Result<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) {
  auto start_failure = [&](int error) {
    return fail(fmt::format("cannot start {}: {}", spec.program.string(), errno_text(error)));
  };

  Pipe in, out, err;
  if (spec.output_pipes) {
    if (int e = out.open()) return start_failure(e);
    if (int e = err.open()) return start_failure(e);
  }
  if (spec.stdin_pipe) {
    if (int e = in.open()) return start_failure(e);
  }
  InheritedCopies inherited;
  if (int e = inherited.take(spec.inherited)) return start_failure(e);

  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.environment.size() + 1);
  for (const auto& v : spec.environment) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  ChildPlan plan;
  plan.program = spec.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stdin_source = in.read.get();
  plan.stdout_source = out.write.get();
  plan.stderr_source = err.write.get();
  plan.inherited = inherited.numbers.data();
  plan.inherited_count = inherited.numbers.size();
  plan.working_dir = spec.working_dir ? spec.working_dir->c_str() : nullptr;
  plan.guardian = guardian::socket_descriptor();

  const pid_t pid = clone_child(plan);
  if (pid < 0) return start_failure(-pid);
  if (plan.error != 0) {
    // It ended before running the program; it may already be in the guardian's hands.
    siginfo_t info;
    (void)wait_until_ended(pid, info);
    release_and_reap(pid, plan.held);
    return start_failure(plan.error);
  }
  if (plan.guardian >= 0 && !plan.held) {
    const std::string why = plan.guardian_error == EAGAIN ? "it takes no records" : errno_text(plan.guardian_error);
    logf(
        "[guardian] {} (pid {}) was not handed to the guardian ({}): it ends with the program when it exits, "
        "but not when it is killed",
        log_value(spec.program.native(), LOG_TEXT_MAX_BYTES), pid, why);
  }
  // Our ends go to the process object; the child's ends close here.
  return std::unique_ptr<Process>(
      std::make_unique<PosixProcess>(pid, plan.held, std::move(in.write), std::move(out.read), std::move(err.read)));
}

std::string inherited_file_path(std::size_t index) { return fmt::format("/dev/fd/{}", STDERR_FILENO + 1 + index); }

std::vector<std::string> current_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) result.emplace_back(*entry);
  return result;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot find the running executable: {}", ec.message()));
  return path;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace corvane::platform
