/*
 * Tests pick_folder, pick_save_file and pick_file against RecordingDialogs, which records each
 * DialogRequest handed to the Dialogs interface and replies through its `answer` function. The
 * checks cover four things. Each routine builds exactly one request with the expected kind, title,
 * filters, start folder and default name. A default name is cut to its last path component, or
 * dropped. A chosen path comes back byte for byte. A failing or absent backend yields nullopt and
 * one log line per call.
 */
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/log_capture.hpp"
#include "support/recording_dialogs.hpp"

namespace corvane::platform {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;
using test_support::RecordingDialogs;

// Keeps the "could not show" log lines out of the test output and lets a test read them.
using test_support::LogCapture;

// Wraps a path as a successful Answer that holds it.
Answer chosen(std::filesystem::path path) { return std::optional<std::filesystem::path>(std::move(path)); }

// Builds the request a routine is expected to send; the defaults mean no filters, no start folder
// and no suggested name.
DialogRequest request(DialogKind kind, std::string title, std::vector<DialogFilter> filters = {},
                      std::optional<std::filesystem::path> start_folder = std::nullopt,
                      std::optional<std::string> default_name = std::nullopt) {
  DialogRequest r;
  r.kind = kind;
  r.title = std::move(title);
  r.filters = std::move(filters);
  r.start_folder = std::move(start_folder);
  r.default_name = std::move(default_name);
  return r;
}

TEST(DialogRoutines, BuildTheRequestsOfTheTable) {
  struct Case {
    const char* routine;
    std::function<void(Dialogs&)> call;
    DialogRequest expected;
  };
  const std::vector<Case> cases = {
      {"pick_folder with a start folder",
       [](auto& app) { (void)pick_folder(app, "제목", std::filesystem::path("/home/u/Downloads")); },
       request(DialogKind::folder, "제목", {}, "/home/u/Downloads")},
      {"pick_folder without a start folder", [](auto& app) { (void)pick_folder(app, "제목", std::nullopt); },
       request(DialogKind::folder, "제목")},
      {"pick_save_file",
       [](auto& app) { (void)pick_save_file(app, "Corvane Flow 확장 ZIP 저장", "corvane-extension.zip"); },
       request(DialogKind::save_file, "Corvane Flow 확장 ZIP 저장", {}, std::nullopt, "corvane-extension.zip")},
      {"pick_file",
       [](auto& app) {
         (void)pick_file(app, "제목", {{"영상", {"mp4"}}, {"이미지", {"png", "gif"}}});
       },
       request(DialogKind::open_file, "제목", {{"영상", {"mp4"}}, {"이미지", {"png", "gif"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    RecordingDialogs dialogs;
    // The routines are called through the Dialogs base reference.
    Dialogs& app = dialogs;
    c.call(app);
    auto requests = dialogs.requests();
    // One call makes exactly one request, with no second dialog.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], c.expected);
  }
}

TEST(DialogRoutines, SuggestOnlyTheLastComponentOfADefaultName) {
  struct Case {
    const char* given;
    std::optional<std::string> suggested;
  };
  // Both '/' and '\\' count as separators, so "../../.bashrc" gives ".bashrc". A name whose last
  // component is empty, "." or ".." ("folder/", "..", "a/.") gives no suggestion at all.
  const Case cases[] = {
      {"corvane-extension.zip", "corvane-extension.zip"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\Startup\\run.bat", "run.bat"},
      {"확장 파일.zip", "확장 파일.zip"},
      {"folder/", std::nullopt},
      {"..", std::nullopt},
      {"a/.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    RecordingDialogs dialogs;
    Dialogs& app = dialogs;
    (void)pick_save_file(app, "t", c.given);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].default_name, c.suggested);
  }
}

// A name that is not UTF-8 must still name its file wherever the program uses it; only the page gets text.
TEST(DialogRoutines, AnswerThePathAsIs) {
  // The trailing bytes are not valid UTF-8; each routine's answer is compared with this same path,
  // so any lossy conversion would fail.
  const std::filesystem::path raw = "/tmp/클립 \xff\xfe.MP4";
  RecordingDialogs dialogs;
  dialogs.answer = [&](const DialogRequest&) { return chosen(raw); };
  Dialogs& app = dialogs;

  EXPECT_EQ(pick_file(app, "t", {}), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_folder(app, "t", std::nullopt), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::optional<std::filesystem::path>(raw));
}

TEST(DialogRoutines, ADialogThatCannotBeShownCountsAsACancel) {
  LogCapture log;
  RecordingDialogs dialogs;
  // Each call gets an error Result, which the routines turn into nullopt.
  dialogs.answer = [](const DialogRequest&) -> Answer { return fail("no display"); };
  Dialogs& app = dialogs;
  EXPECT_EQ(pick_file(app, "YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}}), std::nullopt);
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::nullopt);

  Dialogs& without_backend = no_dialogs();
  EXPECT_EQ(pick_folder(without_backend, "t", std::nullopt), std::nullopt);

  auto lines = log.lines();
  // Three lines: the two failed calls above, and one from the call that has no backend.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("no display"), std::string::npos) << lines[0];
  // The line carries both the backend's message and the title of the dialog that could not be
  // shown.
  EXPECT_NE(lines[0].find("YouTube cookies.txt 파일 선택"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace corvane::platform
