/*
 * Runs the child_helper test binary with scripted steps and checks read_child_json_reply. The
 * reply is the last readable stdout line parsed as JSON, and exit status and signals are ignored.
 * Missing or bad output gives error texts, and a log prefix turns on logging of escaped, redacted,
 * shortened lines and of the termination. A time limit kills the child. reply_of passes the steps
 * as the helper's arguments and names the child "tool", which is why that word appears in every
 * expected error text.
 */
#include "proc/reply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log_capture.hpp"

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kHelper = fs::path(CORVANE_TEST_BINARY_DIR) / "tests" / "child_helper";

Result<json::Node> reply_of(std::vector<std::string> steps, const ReplyOptions& options = {}) {
  SpawnRequest request;
  request.program = kHelper;
  request.args = std::move(steps);
  auto spawned = spawn(request);
  // A spawn failure is returned as the error itself, so the reader is only ever called with a
  // running child.
  if (!spawned) return std::move(spawned).error();
  return read_child_json_reply(*spawned, "tool", options);
}

TEST(ChildJsonReply, TheLastReadableStdoutLineIsTheReply) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string expected;  // the reply written out, or the start of the error text
  };
  const std::vector<Case> cases = {
      {"progress lines, then the reply",
       {"out:50%", "out:100%", R"(out:{"success":true,"n":1})"},
       R"({"n":1,"success":true})"},
      {"blank lines after the reply", {"out:[1,2]", "out:", "out: \t "}, "[1,2]"},
      {"invalid UTF-8 after the reply", {"out:\"ok\"", "raw:ff0a"}, "\"ok\""},
      {"a CRLF line end", {"raw:7b7d0d0a"}, "{}"},
      {"the exit status is not examined", {R"(out:{"success":true})", "exit:3"}, R"({"success":true})"},
      {"nor a death by a signal", {"out:7", "signal:9"}, "7"},
      {"a completion notice after the reply", {"out:{}", "out:done"}, "Invalid JSON from tool: "},
      {"text after the value", {"out:{} x"}, "Invalid JSON from tool: "},
      {"nesting past the reader's limit",
       {"out:" + std::string(200, '[') + std::string(200, ']')},
       "Invalid JSON from tool: "},
      {"only stderr", {"err:Traceback (most recent call last):", "exit:1"}, "No output from tool"},
      {"nothing at all", {}, "No output from tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = reply_of(c.steps);
    // The first case expects n before success although the line had them the other way, so dump's
    // key order is not the input order.
    const std::string got = reply ? reply->dump() : reply.error().message;
    // An expected text ending in ": " marks an error case where only the prefix is fixed. For
    // example, with {"out:{}", "out:done"} the last readable line is done, not {}, so the reply
    // fails as invalid JSON. The JSON reader's own message must follow the prefix.
    if (c.expected.ends_with(": ")) {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), c.expected.size()) << "the reader's own text is missing";
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ChildJsonReply, LogPrefixLogsReadableLinesAndTheEnd) {
  test_support::LogCapture log;
  ReplyOptions options;
  options.log_prefix = "[tool]";
  // Only four of these steps produce log lines. The empty stderr line is not readable and is
  // dropped, and the surrounding spaces of warn are trimmed.
  auto reply = reply_of({"err:  warn  ", "err:", "out:working", R"(out:{"ok":true})", "exit:2"}, options);
  ASSERT_TRUE(reply) << reply.error().message;
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The two streams are read apart: only the termination's place is fixed.
  EXPECT_EQ(lines.back(), "[tool] terminated: code: Some(2), signal: None");
  // Only the lines before the termination line are sorted, since stdout and stderr lines may
  // interleave. stderr sorts first ('e' before 'o'), and "working" precedes the JSON line because
  // 'w' comes before '{'.
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines[0], R"([tool] stderr: "warn")");
  EXPECT_EQ(lines[1], R"([tool] stdout: "working")");
  EXPECT_EQ(lines[2], R"([tool] stdout: "{\"ok\":true}")");

  // The first capture is stopped so that the second one sees only a run without a log prefix,
  // which must log nothing.
  log.stop();
  test_support::LogCapture quiet;
  ASSERT_TRUE(reply_of({"err:warn", "out:1"}));
  EXPECT_TRUE(quiet.lines().empty());
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Each byte becomes two lowercase hex digits for the helper's raw step, so NULs and bytes above
  // 0x7f reach the child exactly.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// A child's line reaches the log shown, never as it came: it cannot move the cursor, end the line early to
// forge one of ours, leak a signed address, or flood the log.
TEST(ChildJsonReply, LoggedLinesCannotForgeLeakOrFlood) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"a forged line",
       {"raw:" + hex("\x1b[2J...\r[youtube_analyze] success\n")},
       R"([tool] stdout: "\u{1b}[2J...\r[youtube_analyze] success")"},
      {"control characters and a NUL",
       {"raw:" + hex(std::string("a\0b\x07"
                                 "c\x7f\xc2\x9b\n",
                                 9))},
       R"([tool] stdout: "a\0b\u{7}c\u{7f}\u{9b}")"},
      {"a signed address on stderr",
       {"err:ERROR: unable to download https://cdn.example/v.mp4?X-Amz-Signature=abc&token=s3cr3t (403)"},
       R"x([tool] stderr: "ERROR: unable to download https://cdn.example/v.mp4?[redacted] (403)")x"},
      {"a fragment",
       {"err:see HTTPS://h.example/p#access_token=t"},
       R"([tool] stderr: "see HTTPS://h.example/p#[redacted]")"},
      {"a line of 200 KB", {"fill:200000", "out:"}, "[tool] stdout: \"" + std::string(1024, 'x') + "\"…(200000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    ReplyOptions options;
    options.log_prefix = "[tool]";
    auto steps = c.steps;
    // Each case ends with out:{}, so the reply succeeds and the line under test is never the last
    // readable one.
    steps.push_back("out:{}");
    ASSERT_TRUE(reply_of(steps, options));
    EXPECT_TRUE(log.has(c.logged)) << fmt::format("{}", fmt::join(log.lines(), "\n"));
  }
}

TEST(ChildJsonReply, TimeLimitKillsTheChild) {
  ReplyOptions options;
  options.time_limit = 1s;
  // Output written before the sleep does not count as a reply once the limit has passed.
  auto reply = reply_of({R"(out:{"partial":true})", "sleep:60000"}, options);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "tool timed out after 1 s");
}

}  // namespace
}  // namespace corvane::proc
