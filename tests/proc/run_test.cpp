/*
 * Checks run and run_to_end against the child_helper test binary. Both streams are split into
 * lines and kept, and the last readable line of each is recorded along with how the child ended.
 * Callbacks see every line while a byte budget bounds what is stored, and a time limit kills the
 * whole process group. A spawn failure comes back as an error. helper builds the spawn request
 * from helper steps, and run_helper turns a run error into a test failure with an empty result.
 * readable_line is checked on its own at the end.
 */
#include "proc/run.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process_state.hpp"
#include "support/waiting.hpp"

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::process_gone;
using Lines = std::vector<std::string>;

const fs::path kHelper = fs::path(CORVANE_TEST_BINARY_DIR) / "tests" / "child_helper";

SpawnRequest helper(std::vector<std::string> steps) {
  SpawnRequest request;
  request.program = kHelper;
  request.args = std::move(steps);
  return request;
}

RunResult run_helper(std::vector<std::string> steps, const RunOptions& options = {}) {
  auto ran = run(helper(std::move(steps)), options);
  if (!ran) {
    // The error is recorded as a failure and an empty RunResult is returned, so the caller's
    // expectations fail visibly instead of reading a missing value.
    ADD_FAILURE() << ran.error().message;
    return {};
  }
  return std::move(*ran);
}

bool wait_gone(int pid) {
  return test_support::wait_until([pid] { return process_gone(pid); });
}

TEST(RunToEnd, CollectsBothStreamsAndHowTheChildEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    Lines out;
    Lines err;
    std::optional<std::string> last_out;
    std::optional<std::string> last_err;
    std::optional<int> exit_code;
    std::optional<int> signal;
    bool succeeded;
  };
  // In the second case the last readable stdout line is the trimmed JSON text. The invalid byte
  // and the two blank-looking lines after it are not readable. Stored lines keep their spaces and
  // the raw byte, and exit 3 means not succeeded. The third case shows an ideographic space and a
  // no-break space being trimmed.
  const std::vector<Case> cases = {
      {"nothing printed, exit 0", {}, {}, {}, std::nullopt, std::nullopt, 0, std::nullopt, true},
      {"the last readable line is the reply, whatever follows it",
       {"out:progress", "out:  {\"a\":1}\t", "raw:ff0a", "out:   ", "err:warn", "err:", "exit:3"},
       {"progress", "  {\"a\":1}\t", "\xff", "   "},
       {"warn", ""},
       "{\"a\":1}",
       "warn",
       3,
       std::nullopt,
       false},
      {"Unicode white space is trimmed",
       {"out:\xe3\x80\x80reply\xc2\xa0"},
       {"\xe3\x80\x80reply\xc2\xa0"},
       {},
       "reply",
       std::nullopt,
       0,
       std::nullopt,
       true},
      {"a death by a signal has no exit code",
       {"out:before", "signal:15"},
       {"before"},
       {},
       "before",
       std::nullopt,
       std::nullopt,
       15,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run_helper(c.steps);
    EXPECT_EQ(result.stdout_lines, c.out);
    EXPECT_EQ(result.stderr_lines, c.err);
    EXPECT_EQ(result.last_stdout, c.last_out);
    EXPECT_EQ(result.last_stderr, c.last_err);
    EXPECT_TRUE(result.end.terminated);
    EXPECT_FALSE(result.end.timed_out);
    EXPECT_EQ(result.end.exit_code, c.exit_code);
    EXPECT_EQ(result.end.signal, c.signal);
    EXPECT_EQ(result.end.succeeded(), c.succeeded);
    EXPECT_TRUE(result.errors.empty());
  }
}

TEST(RunToEnd, CallbacksSeeEveryLineWhileTheBudgetBoundsWhatIsKept) {
  Lines seen;
  RunOptions options;
  options.on_stdout = [&](std::string_view line) { seen.emplace_back(line); };
  // The test expects fewer kept lines than 4096 divided by the size of one std::string object, for
  // example under 128 when that object is 32 bytes.
  options.keep_stdout = 4096;
  const RunResult result = run_helper({"many:20000"}, options);
  ASSERT_EQ(seen.size(), 20000u);
  EXPECT_EQ(seen.back(), "line 19999");
  // The first lines are kept, without holes, and no more than the budget allows.
  EXPECT_TRUE(result.stdout_cut);
  ASSERT_FALSE(result.stdout_lines.empty());
  EXPECT_LT(result.stdout_lines.size(), 4096 / sizeof(std::string));
  for (std::size_t i = 0; i < result.stdout_lines.size(); ++i) {
    EXPECT_EQ(result.stdout_lines[i], "line " + std::to_string(i));
  }
  EXPECT_EQ(result.last_stdout, "line 19999");

  // A zero budget keeps no lines and still marks the stream as cut. last_stdout is still tracked:
  // after a and two empty lines it is a.
  options.keep_stdout = 0;
  const RunResult none = run_helper({"out:a", "out:", "out:"}, options);
  EXPECT_TRUE(none.stdout_lines.empty());
  EXPECT_TRUE(none.stdout_cut);
  EXPECT_EQ(none.last_stdout, "a");
}

TEST(RunToEnd, TimeLimitKillsTheWholeProcessGroup) {
  std::optional<int> grandchild;
  RunResult result;
  // The kill shows something about the group only once the grandchild exists: the limit grows until the
  // helper got to start it in time.
  test_support::grow_limit_until(
      std::chrono::milliseconds(300), std::chrono::milliseconds(300 << 6),
      [&](std::chrono::milliseconds limit) {
        RunOptions options;
        options.time_limit = limit;
        options.on_stdout = [&](std::string_view line) {
          // Only the first stdout line is read as the grandchild's pid. Later lines are ignored,
          // and a non-numeric first line would throw from stoi.
          if (!grandchild) grandchild = std::stoi(std::string(line));
        };
        result = run_helper({"grandchild:60000", "sleep:60000"}, options);
      },
      [&] { return grandchild.has_value(); });
  EXPECT_TRUE(result.end.timed_out);
  EXPECT_TRUE(result.end.terminated);
  EXPECT_EQ(result.end.exit_code, std::nullopt);
  // SIGKILL with no exit code shows that the child was killed by the limit rather than exiting by
  // itself.
  EXPECT_EQ(result.end.signal, SIGKILL);
  EXPECT_FALSE(result.end.succeeded());
  ASSERT_TRUE(grandchild.has_value());
  // The grandchild was never waited on by run, so its disappearance shows the kill reached the
  // whole group.
  EXPECT_TRUE(wait_gone(*grandchild));
}

TEST(RunToEnd, WithoutTheHandleTheLimitOnlyEndsTheWait) {
  auto spawned = spawn(helper({"sleep:60000"}));
  ASSERT_TRUE(spawned) << spawned.error().message;
  RunOptions options;
  options.time_limit = 200ms;
  // run_to_end gets only the event stream, not the child handle, so it cannot kill. timed_out is
  // set, terminated is not, and the child must still be alive.
  const RunResult result = run_to_end(spawned->events, options);
  EXPECT_TRUE(result.end.timed_out);
  EXPECT_FALSE(result.end.terminated);
  EXPECT_FALSE(process_gone(spawned->child.pid()));
  const int pid = spawned->child.pid();
  // The test kills the child itself, since nothing else would end the 60-second sleep.
  ASSERT_TRUE(spawned->child.kill());
  EXPECT_TRUE(wait_gone(pid));
}

TEST(RunToEnd, SpawnFailureIsAnErrorTextNotAResult) {
  SpawnRequest request;
  request.program = "/nonexistent/corvane-tool";
  auto ran = run(request);
  ASSERT_FALSE(ran);
  // Only the path's presence in the message is required, not the exact wording.
  EXPECT_NE(ran.error().message.find("/nonexistent/corvane-tool"), std::string::npos) << ran.error().message;
}

TEST(RunToEnd, ReadableLine) {
  // Spaces and a trailing \r are trimmed. Whitespace-only or empty lines give nullopt, as does the
  // invalid pair C3 28. The line and paragraph separators count as white space, leaving the
  // three-byte character between them.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  x y \r", "x y"},
      {"\t\r", std::nullopt},
      {"", std::nullopt},
      {"\xc3\x28", std::nullopt},
      {"\xe2\x80\xa8\xed\x95\x9c\xe2\x80\xa9", "\xed\x95\x9c"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(readable_line(line), expected);
  }
}

}  // namespace
}  // namespace corvane::proc
