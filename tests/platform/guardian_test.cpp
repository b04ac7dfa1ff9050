#include "platform/guardian.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix.guardian.hpp"
#include "platform/process.hpp"
#include "support/process_state.hpp"
#include "support/waiting.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::process_gone;
using test_support::read_proc_file;

const fs::path kHelper = fs::path(CORVANE_TEST_BINARY_DIR) / "tests" / "child_helper";

std::unique_ptr<Process> start_helper(std::vector<std::string> steps) {
  ProcessSpec spec;
  spec.program = kHelper;
  spec.argv = {kHelper.string()};
  spec.argv.insert(spec.argv.end(), steps.begin(), steps.end());
  spec.environment = current_environment();
  auto started = start_process(spec);
  if (!started) std::_Exit(3);
  return std::move(*started);
}

std::string first_line(Process& process) {
  std::string text;
  char c = 0;
  while (process.read(OutputStream::out, &c, 1).value_or(0) == 1 && c != '\n') text += c;
  return text;
}

int parent_of(int pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(paren + 2));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

std::vector<int> children_of(int parent) {
  std::vector<int> found;
  DIR* dir = opendir("/proc");
  while (const dirent* entry = readdir(dir)) {
    const int pid = std::atoi(entry->d_name);
    if (pid > 0 && parent_of(pid) == parent) found.push_back(pid);
  }
  closedir(dir);
  return found;
}

std::set<std::string> descriptors_of(int pid) {
  std::set<std::string> found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    found.insert(entry.path().filename().string() + " " + fs::read_symlink(entry.path(), ec).string());
  }
  return found;
}

// A forked stand-in for the program, with a file open that its children may not have: it starts the
// guardian, then two children that each fork a grandchild into their group. The first stays; the second
// exits and is reaped, leaving its grandchild behind in a group the guardian was told to let go. A fork
// of its own that runs no other program keeps a copy of every descriptor. It reports the pids and waits
// to be killed.
struct StandIn {
  int program = 0;
  int held_child = 0;
  int held_grandchild = 0;
  int let_go_grandchild = 0;
  int fork = 0;
};

StandIn start_stand_in() {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t program = fork();
  if (program == 0) {
    close(report[0]);
    if (open("/dev/zero", O_RDONLY) < 0) std::_Exit(5);
    if (!start_guardian()) std::_Exit(2);
    auto held = start_helper({"grandchild:60000", "sleep:60000"});
    const std::string held_grandchild = first_line(*held);
    auto let_go = start_helper({"grandchild:60000"});
    const std::string let_go_grandchild = first_line(*let_go);
    (void)let_go->wait_exit();
    let_go->reap();
    const pid_t fork_of_its_own = fork();
    if (fork_of_its_own == 0) {
      for (;;) pause();
    }
    const std::string line = std::to_string(held->pid()) + " " + held_grandchild + " " + let_go_grandchild + " " +
                             std::to_string(fork_of_its_own) + "\n";
    if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
    for (;;) pause();
  }
  close(report[1]);
  StandIn started;
  started.program = program;
  FILE* in = fdopen(report[0], "r");
  if (fscanf(in, "%d %d %d %d", &started.held_child, &started.held_grandchild, &started.let_go_grandchild,
             &started.fork) != 4) {
    ADD_FAILURE() << "the stand-in reported no pids";
  }
  fclose(in);
  return started;
}

TEST(Guardian, TheProgramKilledTheGroupsItStillHeldEndWithItAndTheGuardianToo) {
  const StandIn run = start_stand_in();
  ASSERT_GT(run.held_child, 0);
  std::vector<int> guardians;
  for (const int pid : children_of(run.program)) {
    if (pid != run.held_child && pid != run.fork) guardians.push_back(pid);
  }
  ASSERT_EQ(guardians.size(), 1u);
  const int guardian = guardians.front();
  // Nothing of the program's is left open in it: standard descriptors on /dev/null, its socket and its
  // watch on the program.
  for (const std::string& fd : descriptors_of(guardian)) {
    const std::string target = fd.substr(fd.find(' ') + 1);
    EXPECT_TRUE(target == "/dev/null" || target.starts_with("socket:") || target == "anon_inode:[pidfd]") << fd;
  }
  EXPECT_NE(getpgid(guardian), getpgid(run.program));

  kill(run.program, SIGKILL);
  waitpid(run.program, nullptr, 0);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return process_gone(run.held_child) && process_gone(run.held_grandchild) && process_gone(guardian); },
      10s));
  // A group the program had let go (its leader reaped, so its id could be anyone's by now) is not touched.
  EXPECT_FALSE(process_gone(run.let_go_grandchild));
  kill(run.let_go_grandchild, SIGKILL);
  kill(run.fork, SIGKILL);
  kill(run.held_child, SIGKILL);
  kill(run.held_grandchild, SIGKILL);
}

// A guardian whose own call fails (a system short of memory) while it holds a running program's group:
// it ends no group, since it cannot know which should end, exits with a status of its own, and the
// program's log says why.
TEST(Guardian, ItsOwnFailureIsSaidAndSparesTheGroupsOfARunningProgram) {
  struct Case {
    guardian::Call call;
    const char* said;
  };
  const Case cases[] = {
      {guardian::Call::poll,
       "[guardian] the guardian failed (its poll failed: Cannot allocate memory; exit status 2): "
       "children now end with the program when it exits, but no longer when it is killed"},
      {guardian::Call::recv,
       "[guardian] the guardian failed (its recv failed: Cannot allocate memory; exit status 2): "
       "children now end with the program when it exits, but no longer when it is killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    int report[2], err[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      close(report[0]);
      // Once it holds the first child's group: its next wait fails, or its read of the second child's record.
      guardian::fail_in_guardian_for_test(c.call, 1, ENOMEM);
      if (!start_guardian()) std::_Exit(2);
      auto held = start_helper({"grandchild:60000", "sleep:60000"});
      const std::string grandchild = first_line(*held);
      auto second = start_helper({"sleep:60000"});
      const std::string line =
          std::to_string(held->pid()) + " " + grandchild + " " + std::to_string(second->pid()) + "\n";
      if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
      for (;;) pause();
    }
    close(report[1]);
    close(err[1]);
    int held = 0, grandchild = 0, second = 0;
    FILE* in = fdopen(report[0], "r");
    EXPECT_EQ(fscanf(in, "%d %d %d", &held, &grandchild, &second), 3);
    fclose(in);

    // A child started once the guardian is gone may be said not to be handed to it, before or after.
    std::string text;
    char buffer[1024];
    const std::string end_line = "[guardian] the guardian ";
    std::size_t at = std::string::npos;
    while (at == std::string::npos || text.find('\n', at) == std::string::npos) {
      pollfd p{err[0], POLLIN, 0};
      if (poll(&p, 1, 10'000) <= 0) break;
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at = text.find(end_line);
    }
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
      EXPECT_EQ(text.substr(at, text.find('\n', at) - at), c.said);
    }
    // Killed before the guardian exited, had it killed them.
    EXPECT_FALSE(process_gone(held));
    EXPECT_FALSE(process_gone(grandchild));
    EXPECT_EQ(children_of(program).size(), 2u) << "the guardian is gone, the two children are not";

    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    close(err[0]);
    for (const int pid : {held, grandchild, second}) {
      if (pid > 0) kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
