// The queued log writer on real descriptors: each case runs in a forked child whose standard error is a
// pipe or a file, as the program's is, so the parent's own logging is left as it was.
#include "platform/log_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace corvane::platform {
namespace {

// Reads `fd` until its end, or until nothing arrives for `quiet_ms`.
std::string read_until_end(int fd, int quiet_ms = 30'000) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quiet_ms) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its end";
  return lines;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard error is a pipe nobody reads: logging goes on without waiting for it, the lines that did not
// fit are counted, and once the pipe is read the count arrives as a line of its own after what was kept.
TEST(LogOutput, UnreadStandardErrorNeverHoldsTheLogger) {
  int err[2], status[2];
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::pipe(status), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(status[0]);
    install_log_output();
    for (int i = 0; i < 20'000; ++i) logf("[test] line {} {}", i, std::string(100, 'x'));
    // Only reached when no log call waited for the pipe.
    const std::string dropped = std::to_string(dropped_log_lines());
    (void)!::write(status[1], dropped.data(), dropped.size());
    ::close(status[1]);
    flush_log(std::chrono::seconds(20));
    ::_exit(0);
  }
  ::close(err[1]);
  ::close(status[1]);
  const std::string dropped = read_until_end(status[0]);
  ::close(status[0]);
  ASSERT_FALSE(dropped.empty()) << "the child is still held by its log";
  EXPECT_GT(std::stoull(dropped), 0u);

  const std::vector<std::string> lines = lines_of(read_until_end(err[0]));
  ::close(err[0]);
  EXPECT_EQ(wait_child(pid), 0);
  ASSERT_FALSE(lines.empty());
  // The notice says what is known: the output held a line for longer than the writer may be stuck.
  const std::string notice = "[log] " + dropped + " lines dropped while standard error was held up (";
  ASSERT_TRUE(lines.back().starts_with(notice)) << lines.back();
  ASSERT_TRUE(lines.back().ends_with(" ms on one line)")) << lines.back();
  EXPECT_GE(std::stoull(lines.back().substr(notice.size())), 50u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i], fmt::format("[test] line {} {}", i, std::string(100, 'x'))) << "kept lines in order, whole";
  }
  EXPECT_EQ(lines.size() - 1 + std::stoull(dropped), 20'000u);
}

// A writer that keeps up loses nothing, and lines of many threads never interleave.
TEST(LogOutput, AWriterThatKeepsUpLosesNothing) {
  char name[] = "/tmp/corvane-log-output-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(file, STDERR_FILENO);
    install_log_output();
    // A file never blocks the writer, but a busy machine can keep it off the processor for longer than
    // the usual bound: that alone must not make it look stuck here.
    set_log_stuck_after(std::chrono::seconds(60));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string body(6000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logf("[t{}] {}", t, body);
      });
    }
    for (auto& thread : threads) thread.join();
    flush_log(std::chrono::seconds(20));
    ::_exit(dropped_log_lines() == 0 ? 0 : 3);
  }
  EXPECT_EQ(wait_child(pid), 0) << "lines were dropped";
  ::lseek(file, 0, SEEK_SET);
  const std::vector<std::string> lines = lines_of(read_until_end(file, 1000));
  ::close(file);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 6005u);
    ASSERT_EQ(line.substr(5), std::string(6000, static_cast<char>('a' + (line[2] - '0')))) << "interleaved line";
  }
}

std::string numbered_line(int i) { return fmt::format("[test] line {} {}", i, std::string(100, 'x')); }
constexpr int kNumberedLines = 3000;

// A forked child whose standard error is the write end of `err`: it queues kNumberedLines lines, more
// than a pipe holds, runs `meanwhile`, and ends its log as a signal handler would (on a thread that holds
// nothing of the writer's).
pid_t start_child_that_ends_its_log(int err[2], void (*meanwhile)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    install_log_output();
    for (int i = 0; i < kNumberedLines; ++i) log_line(numbered_line(i));
    meanwhile();
    write_exit_line("SIGQUIT");
    ::_exit(0);
  }
  ::close(err[1]);
  return pid;
}

// The line that says why the program ends, while the writer still holds lines (standard error is a pipe
// nobody reads for a moment) and another thread goes on logging: it comes after every line queued before
// it, whole, and nothing comes after it.
TEST(LogOutput, TheExitLineComesLastAfterWhatWasQueued) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = start_child_that_ends_its_log(err, [] {
    std::thread([] {
      for (;;) log_line("[test] still logging");
    }).detach();
  });
  ASSERT_GE(pid, 0);
  // Long enough for the writer to fill the pipe and hold the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> lines = lines_of(read_until_end(err[0]));
  ::close(err[0]);
  EXPECT_EQ(wait_child(pid), 0);
  ASSERT_GT(lines.size(), static_cast<std::size_t>(kNumberedLines));
  for (int i = 0; i < kNumberedLines; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)], numbered_line(i));
  EXPECT_EQ(lines.back(), "[exit] the program ends: SIGQUIT");
  // The other thread's lines, and the count of those the queue could not hold meanwhile.
  for (std::size_t i = kNumberedLines; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i] == "[test] still logging" || lines[i].starts_with("[log] ")) << lines[i];
  }
}

// Standard error that nobody ever reads holds the writer inside a write: the exit line is given up
// (written then, it could land inside that line), and the program still ends.
TEST(LogOutput, AStandardErrorNobodyReadsDoesNotKeepTheProgramFromEnding) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = start_child_that_ends_its_log(err, [] {});
  ASSERT_GE(pid, 0);
  // Read only once the child has ended.
  int status = 0;
  for (int waited = 0; waited < 20'000 && ::waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "held by its standard error";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> lines = lines_of(read_until_end(err[0], 1000));
  ::close(err[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().find("[exit]"), std::string::npos);
}

}  // namespace
}  // namespace corvane::platform
