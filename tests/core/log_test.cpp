#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

void capture(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

TEST(Log, SinkCapturesInsteadOfStandardError) {
  std::vector<std::string> lines;
  set_log_sink(&capture, &lines);
  logf("[clip-edit] {} jsonLen={}", "preview", 49);
  log_line("[FlowBridge] 한글 ✅");
  set_log_sink(nullptr, nullptr);
  const std::vector<std::string> expected = {"[clip-edit] preview jsonLen=49", "[FlowBridge] 한글 ✅"};
  EXPECT_EQ(lines, expected);
}

std::string read_file(int fd) {
  std::string out;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

int temp_file() {
  char name[] = "/tmp/corvane-log-test-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::unlink(name);
  return fd;
}

// A child process logs long lines from many threads with its standard error on a file; every line must
// arrive whole (line and line end in one write), and nothing may reach standard output.
TEST(Log, ConcurrentLinesNeverInterleaveAndStdoutStaysEmpty) {
  const int err_fd = temp_file();
  const int out_fd = temp_file();
  ASSERT_GE(err_fd, 0);
  ASSERT_GE(out_fd, 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err_fd, STDERR_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string body(6000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logf("[t{}] {} {}", t, i, body);
      });
    }
    for (auto& th : threads) th.join();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string err_text = read_file(err_fd);
  EXPECT_TRUE(read_file(out_fd).empty());
  ::close(err_fd);
  ::close(out_fd);

  int count = 0;
  std::size_t start = 0;
  while (start < err_text.size()) {
    const std::size_t end = err_text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = err_text.substr(start, end - start);
    start = end + 1;
    ASSERT_GE(line.size(), 6000u);
    const char fill = line.back();
    ASSERT_EQ(line.substr(0, 3), std::string("[t") + static_cast<char>('0' + (fill - 'a')));
    ASSERT_EQ(line.substr(line.size() - 6000), std::string(6000, fill)) << "interleaved line";
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, OutsideValuesTakeTheLogForm) {
  const std::string secret = "flow-log-form-secret-0123456789abcdef";
  add_log_secret(secret);
  struct Case {
    const char* name;
    std::string value;
    std::string form;
  } cases[] = {
      {"plain", "job-1", "\"job-1\""},
      {"a line feed cannot forge a line", "a\n[FlowBridge] task created", "\"a\\n[FlowBridge] task created\""},
      {"escape sequences are shown, not sent", "\x1b[31mred", "\"\\u{1b}[31mred\""},
      {"exactly 128 bytes stay whole", std::string(128, 'x'), "\"" + std::string(128, 'x') + "\""},
      {"cut at 128 bytes with the whole length", std::string(129, 'x'),
       "\"" + std::string(128, 'x') + "\"…(129 bytes)"},
      // 127 ASCII bytes and a three-byte character: the cut may not split the character.
      {"cut on a character boundary", std::string(127, 'x') + "한", "\"" + std::string(127, 'x') + "\"…(130 bytes)"},
      {"a secret is redacted", "/tasks/" + secret, "\"/tasks/[redacted]\""},
      // A changed byte or a cut does not let the rest through: every run of 8 bytes of it is hidden.
      {"a secret with a byte changed", "/x" + secret.substr(0, 20) + "#" + secret.substr(21),
       "\"/x[redacted]#[redacted]\""},
      {"the start of a secret", "GET /tasks/nextX-Flow-Bridge-Token:" + secret.substr(0, 12),
       "\"GET /tasks/nextX-Flow-Bridge-Token:[redacted]\""},
      {"seven bytes of it are no secret", secret.substr(3, 7), "\"" + secret.substr(3, 7) + "\""},
      // Redacted before the cut: no part of the secret survives where the cut would have split it.
      {"a secret across the cut", std::string(110, 'p') + secret, "\"" + std::string(110, 'p') + "[redacted]\""},
      {"a secret beyond the cut", std::string(120, 'p') + secret + std::string(100, 'q'),
       "\"" + std::string(120, 'p') + "[redacte\"…(" + std::to_string(220 + secret.size()) + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_value(c.value), c.form);
  }

  // Queries and fragments of web addresses carry signatures and tokens.
  const std::string huge_query = "https://cdn.example/v.mp4?sig=" + std::string(200'000, 'q');
  const std::string huge_path = "https://cdn.example/" + std::string(200'000, 'p');
  const Case addresses[] = {
      {"a signed address", "https://b.s3.example/v.mp4?X-Amz-Signature=abc&token=s3cr3t",
       "\"https://b.s3.example/v.mp4?[redacted]\""},
      {"a fragment", "http://h.example/cb#access_token=t&x=1", "\"http://h.example/cb#[redacted]\""},
      {"capitals, inside a text", "fetch HTTPS://h.example/a?k=v failed (403)",
       "\"fetch HTTPS://h.example/a?[redacted] failed (403)\""},
      {"after a quote, up to the end of the word", "url='https://h.example/a?k=v' done",
       "\"url='https://h.example/a?[redacted] done\""},
      {"an address without a query stays", "see https://h.example/a/b, then", "\"see https://h.example/a/b, then\""},
      {"a question before any address stays", "why? https://h.example/a", "\"why? https://h.example/a\""},
      {"200 KB of query", huge_query, "\"https://cdn.example/v.mp4?[redacted]\"…(200030 bytes)"},
      {"200 KB of path", huge_path, "\"https://cdn.example/" + std::string(108, 'p') + "\"…(200020 bytes)"},
  };
  for (const Case& c : addresses) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_value(c.value), c.form);
  }
  EXPECT_EQ(log_value(std::string(2000, 't'), LOG_TEXT_MAX_BYTES),
            "\"" + std::string(LOG_TEXT_MAX_BYTES, 't') + "\"…(2000 bytes)");
  EXPECT_EQ(log_optional_value(std::nullopt), "None");
  EXPECT_EQ(log_optional_value("a\nb"), "Some(\"a\\nb\")");

  std::vector<std::string> lines;
  set_log_sink(&capture, &lines);
  logf("[FlowBridge] invalid token for GET /x{}", secret);
  set_log_sink(nullptr, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"[FlowBridge] invalid token for GET /x[redacted]"});
}

// An output that holds its first line: for a pipe, until the whole burst has been logged (nobody reads
// it meanwhile); for a file, a while, as a busy disk does.
std::atomic<int> g_written{0};
std::atomic<bool> g_burst_over{false};
bool g_hold_until_burst = false;
void held_first_line(std::string_view) {
  if (g_written++ != 0) return;
  if (!g_hold_until_burst) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return;
  }
  while (!g_burst_over) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// In a forked child, as the queued writer is installed once per process: a burst far over the queue's
// bound while the output holds its first line. 0: nothing dropped; 2: lines dropped and the gap's notice
// written after the lines kept; 3: lines unaccounted for.
int burst_while_held(bool may_stall) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_hold_until_burst = may_stall;
    set_log_output(&held_first_line, may_stall);
    const std::string body(300, 'b');
    for (int i = 0; i < 6000; ++i) logf("[t] {} {}", i, body);
    g_burst_over = true;
    flush_log(std::chrono::seconds(60));
    const int dropped = static_cast<int>(dropped_log_lines());
    const bool accounted = g_written == 6000 - dropped + (dropped > 0 ? 1 : 0);
    ::_exit(!accounted ? 3 : dropped > 0 ? 2 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Log, OnlyAnOutputThatMayStallLosesLines) {
  EXPECT_EQ(burst_while_held(false), 0) << "a file runs late but loses nothing";
  EXPECT_EQ(burst_while_held(true), 2) << "a pipe held up loses the burst, and its notice is written";
}

TEST(Log, HeldLinesLeaveWhenTheOutermostHoldEnds) {
  std::vector<std::string> lines;
  set_log_sink(&capture, &lines);
  {
    DeferredLogLines outer;
    log_line("one");
    {
      DeferredLogLines inner;
      log_line("two");
    }
    EXPECT_TRUE(lines.empty()) << "written while held";
    std::thread([] { log_line("other thread"); }).join();
    EXPECT_EQ(lines, std::vector<std::string>{"other thread"}) << "another thread's lines are not held";
    log_line("three");
  }
  set_log_sink(nullptr, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"other thread", "one", "two", "three"}));
}

}  // namespace
}  // namespace corvane
