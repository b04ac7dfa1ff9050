// POSIX backend of the child-process service: posix_spawn (safe in a threaded process, unlike a fork
// that runs our code in the child), close-on-exec pipes, and a child in its own process group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns a pipe pair until the child is started; whatever is left open is closed on every path.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = fds[0];
    write = fds[1];
    return 0;
  }
};

// Inherited files go to descriptors 3, 4, ... in the child. Their own numbers may be among those, so
// each is first given a copy above the range: no dup2 into the range can then overwrite one not yet moved.
struct InheritedCopies {
  std::vector<int> fds;
  ~InheritedCopies() {
    for (int& fd : fds) close_fd(fd);
  }
  int take(const std::vector<std::shared_ptr<const FileHandle>>& files) {
    const int above = STDERR_FILENO + 1 + static_cast<int>(files.size());
    for (const auto& file : files) {
      if (!file || file->native() < 0) return EBADF;
      const int copy = ::fcntl(file->native(), F_DUPFD_CLOEXEC, above);
      if (copy < 0) return errno;
      fds.push_back(copy);
    }
    return 0;
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnAttributes() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
      : pid_(pid), stdin_fd_(stdin_fd), out_fds_{stdout_fd, stderr_fd} {}

  ~PosixProcess() override {
    close_fd(stdin_fd_);
    close_fd(out_fds_[0]);
    close_fd(out_fds_[1]);
    if (!reaped_) {
      // Only reached when the service could not start its threads: never leave a zombie behind.
      ::kill(-pid_, SIGKILL);
      reap();
    }
  }

  int pid() const override { return pid_; }

  void wait_readable(OutputStream stream) override {
    pollfd entry{out_fds_[index(stream)], POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
  }

  Result<std::size_t> read(OutputStream stream, char* buffer, std::size_t size) override {
    int fd = out_fds_[index(stream)];
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(fmt::format("reading the child's output failed: {}", errno_text(errno)));
    }
  }

  std::size_t bytes_available(OutputStream stream) override {
    int fd = out_fds_[index(stream)];
    int count = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
  }

  void close_output(OutputStream stream) override { close_fd(out_fds_[index(stream)]); }

  Result<ProcessExit> wait_exit() override {
    siginfo_t info{};
    for (;;) {
      info = siginfo_t{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno == EINTR) continue;
      return fail(fmt::format("waiting for child {} failed: {}", pid_, errno_text(errno)));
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
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  Status kill_group() override { return signal_group(SIGKILL); }
  Status terminate_group() override { return signal_group(SIGTERM); }

  Status write_stdin(std::string_view bytes) override {
    if (stdin_fd_ < 0) return fail("the child's standard input is closed");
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
      ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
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

  void close_stdin() override { close_fd(stdin_fd_); }

 private:
  static int index(OutputStream stream) { return stream == OutputStream::out ? 0 : 1; }

  Status signal_group(int signal) {
    // Until the child is reaped its pid (the group id) stays ours, so the group cannot be a stranger's.
    if (reaped_) return {};
    if (::kill(-pid_, signal) == 0 || errno == ESRCH) return {};
    return fail(fmt::format("signalling process group {} failed: {}", pid_, errno_text(errno)));
  }

  pid_t pid_;
  int stdin_fd_;
  int out_fds_[2];
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) {
  auto start_failure = [&](int error) {
    return fail(fmt::format("cannot start {}: {}", spec.program.string(), errno_text(error)));
  };

  Pipe in, out, err;
  if (int e = out.open()) return start_failure(e);
  if (int e = err.open()) return start_failure(e);
  if (spec.stdin_pipe) {
    if (int e = in.open()) return start_failure(e);
  }

  SpawnAttributes sa;
  if (int e = posix_spawn_file_actions_init(&sa.actions)) return start_failure(e);
  sa.actions_ready = true;
  if (int e = posix_spawnattr_init(&sa.attr)) return start_failure(e);
  sa.attr_ready = true;

  int e = 0;
  if (spec.stdin_pipe) {
    e = posix_spawn_file_actions_adddup2(&sa.actions, in.read, STDIN_FILENO);
  } else {
    e = posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!e) e = posix_spawn_file_actions_adddup2(&sa.actions, out.write, STDOUT_FILENO);
  if (!e) e = posix_spawn_file_actions_adddup2(&sa.actions, err.write, STDERR_FILENO);
  InheritedCopies inherited;
  if (!e) e = inherited.take(spec.inherited);
  for (std::size_t i = 0; !e && i < inherited.fds.size(); ++i) {
    // dup2 gives the child's descriptor without close-on-exec; the copy itself is closed below.
    e = posix_spawn_file_actions_adddup2(&sa.actions, inherited.fds[i], STDERR_FILENO + 1 + static_cast<int>(i));
  }
  // Descriptors that other code opened without close-on-exec (a listening socket, a library's file)
  // must not leak into the child either.
  if (!e) {
    e = posix_spawn_file_actions_addclosefrom_np(&sa.actions,
                                                 STDERR_FILENO + 1 + static_cast<int>(inherited.fds.size()));
  }
  if (!e && spec.working_dir) e = posix_spawn_file_actions_addchdir_np(&sa.actions, spec.working_dir->c_str());
  if (e) return start_failure(e);

  // Own process group, so a kill reaches the child's own children; default signal dispositions and an
  // empty mask, so the child does not inherit our ignored SIGPIPE or a pool thread's blocked signals.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  e = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!e) e = posix_spawnattr_setpgroup(&sa.attr, 0);
  if (!e) e = posix_spawnattr_setsigmask(&sa.attr, &empty);
  if (!e) e = posix_spawnattr_setsigdefault(&sa.attr, &all);
  if (e) return start_failure(e);

  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.environment.size() + 1);
  for (const auto& v : spec.environment) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  e = posix_spawn(&pid, spec.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (e) return start_failure(e);

  std::unique_ptr<Process> process = std::make_unique<PosixProcess>(pid, in.write, out.read, err.read);
  in.write = out.read = err.read = -1;  // owned by the process object now; the child's ends close below
  return process;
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
