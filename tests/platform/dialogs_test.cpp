#include "platform/dialogs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/recording_dialogs.hpp"

namespace corvane::platform {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;
using test_support::RecordingDialogs;

// Keeps the "could not show" log lines out of the test output and lets a test read them.
using test_support::LogCapture;

Answer none() { return std::optional<std::filesystem::path>(); }
Answer chosen(std::filesystem::path path) { return std::optional<std::filesystem::path>(std::move(path)); }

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

// A picker command as the features write theirs.
Result<std::optional<std::string>> select_any_folder(Dialogs& dialogs) {
  return picked_for_page([&dialogs] { return pick_folder(dialogs, "제목", std::nullopt); }, "폴더 선택 실패: {}");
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
    Dialogs& app = dialogs;
    c.call(app);
    auto requests = dialogs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], c.expected);
  }
}

TEST(DialogRoutines, SuggestOnlyTheLastComponentOfADefaultName) {
  struct Case {
    const char* given;
    std::optional<std::string> suggested;
  };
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
TEST(DialogRoutines, AnswerThePathAsIsAndThePickerCommandsItsDisplayForm) {
  const std::filesystem::path raw = "/tmp/클립 \xff\xfe.MP4";
  RecordingDialogs dialogs;
  dialogs.answer = [&](const DialogRequest&) { return chosen(raw); };
  Dialogs& app = dialogs;

  EXPECT_EQ(pick_file(app, "t", {}), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_folder(app, "t", std::nullopt), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::optional<std::filesystem::path>(raw));
  auto answered = select_any_folder(app);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, std::optional<std::string>("/tmp/클립 \uFFFD\uFFFD.MP4"));
}

TEST(DialogRoutines, ADialogThatCannotBeShownCountsAsACancel) {
  LogCapture log;
  RecordingDialogs dialogs;
  dialogs.answer = [](const DialogRequest&) -> Answer { return fail("no display"); };
  Dialogs& app = dialogs;
  EXPECT_EQ(pick_file(app, "YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}}), std::nullopt);
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::nullopt);

  Dialogs& without_backend = no_dialogs();
  EXPECT_EQ(pick_folder(without_backend, "t", std::nullopt), std::nullopt);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("no display"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("YouTube cookies.txt 파일 선택"), std::string::npos) << lines[0];
}

TEST(PickerCommands, AnswerThePathNullOrTheirRejection) {
  test_support::expect_picker_command(
      {"a folder picker", select_any_folder, request(DialogKind::folder, "제목"), "폴더 선택 실패: {}"});
}

// Two calls made together must both be inside the backend at once (no lock, no queue), and each must
// get its own answer back.
TEST(PickerCommands, TwoCallsAtOnceOpenTwoDialogs) {
  std::mutex mutex;
  std::condition_variable arrived;
  int open = 0;
  RecordingDialogs dialogs;
  dialogs.answer = [&](const DialogRequest&) -> Answer {
    std::unique_lock lock(mutex);
    int mine = ++open;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(60), [&] { return open == 2; })) return none();
    return chosen(fmt::format("/tmp/answer-{}.mp4", mine));
  };
  Dialogs& app = dialogs;

  Result<std::optional<std::string>> first = Error{}, second = Error{};
  std::thread a([&] { first = select_any_folder(app); });
  std::thread b([&] { second = select_any_folder(app); });
  a.join();
  b.join();

  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(first->has_value() && second->has_value()) << "the second call did not open while the first was open";
  EXPECT_NE(**first, **second);
  EXPECT_EQ(dialogs.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::platform
