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

namespace corvane::platform {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;

// Records every request and answers with whatever the test scripted.
class RecordingDialogs final : public Dialogs {
 public:
  std::function<Answer(const DialogRequest&)> answer;

  Answer show(const DialogRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return answer ? answer(request) : std::optional<std::filesystem::path>();
  }
  std::vector<DialogRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DialogRequest> requests_;
};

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

DialogRequest open_request(std::string title, std::vector<DialogFilter> filters) {
  return request(DialogKind::open_file, std::move(title), std::move(filters));
}

TEST(DialogRoutines, BuildTheRequestsOfTheTable) {
  struct Case {
    const char* routine;
    std::function<void(Dialogs&)> call;
    DialogRequest expected;
  };
  const std::vector<Case> cases = {
      {"pick_export_folder", [](auto& app) { (void)pick_export_folder(app); },
       request(DialogKind::folder, "저장할 폴더 선택")},
      {"pick_folder with a start folder",
       [](auto& app) { (void)pick_folder(app, "제목", std::filesystem::path("/home/u/Downloads")); },
       request(DialogKind::folder, "제목", {}, "/home/u/Downloads")},
      {"pick_folder without a start folder", [](auto& app) { (void)pick_folder(app, "제목", std::nullopt); },
       request(DialogKind::folder, "제목")},
      {"pick_cookie_file", [](auto& app) { (void)pick_cookie_file(app); },
       open_request("YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}})},
      {"pick_save_file",
       [](auto& app) { (void)pick_save_file(app, "Corvane Flow 확장 ZIP 저장", "corvane-extension.zip"); },
       request(DialogKind::save_file, "Corvane Flow 확장 ZIP 저장", {}, std::nullopt, "corvane-extension.zip")},
      {"pick_clip_edit_media_file", [](auto& app) { (void)pick_clip_edit_media_file(app); },
       open_request("클립 편집용 영상·오디오 선택",
                    {{"영상·오디오", {"mp4", "webm", "mov", "avi", "mkv", "m4v", "mp3", "m4a", "wav"}}})},
      {"pick_scene_image_file", [](auto& app) { (void)pick_scene_image_file(app); },
       open_request("AI 씬 이미지 선택", {{"이미지", {"png", "jpg", "jpeg", "webp", "gif"}}})},
      {"pick_shopping_video_file", [](auto& app) { (void)pick_shopping_video_file(app); },
       open_request("Shopping shorts video file", {{"Video", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}}})},
      {"pick_longform_asset_file", [](auto& app) { (void)pick_longform_asset_file(app); },
       open_request("롱폼 클립 편집 씬 자료·배경 선택",
                    {{"이미지·영상", {"png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv"}},
                     {"이미지", {"png", "jpg", "jpeg", "webp", "gif"}},
                     {"영상", {"mp4", "webm", "mov", "mkv"}}})},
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

  EXPECT_EQ(pick_clip_edit_media_file(app), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_export_folder(app), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_folder(app, "t", std::nullopt), std::optional<std::filesystem::path>(raw));
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::optional<std::filesystem::path>(raw));
  auto answered = select_clip_edit_video_file(app);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, std::optional<std::string>("/tmp/클립 \uFFFD\uFFFD.MP4"));
}

TEST(DialogRoutines, ADialogThatCannotBeShownCountsAsACancel) {
  LogCapture log;
  RecordingDialogs dialogs;
  dialogs.answer = [](const DialogRequest&) -> Answer { return fail("no display"); };
  Dialogs& app = dialogs;
  EXPECT_EQ(pick_cookie_file(app), std::nullopt);
  EXPECT_EQ(pick_save_file(app, "t", "n"), std::nullopt);

  Dialogs& without_backend = no_dialogs();
  EXPECT_EQ(pick_export_folder(without_backend), std::nullopt);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("no display"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("YouTube cookies.txt 파일 선택"), std::string::npos) << lines[0];
}

struct Picker {
  const char* command;
  Result<std::optional<std::string>> (*run)(Dialogs&);
  const char* title;
  const char* rejection;
};

const Picker kPickers[] = {
    {"select_youtube_cookie_file", select_youtube_cookie_file, "YouTube cookies.txt 파일 선택",
     "쿠키 파일 선택 실패: {}"},
    {"select_clip_edit_video_file", select_clip_edit_video_file, "클립 편집용 영상·오디오 선택", "파일 선택 실패: {}"},
    {"select_shopping_shorts_video_file", select_shopping_shorts_video_file, "Shopping shorts video file",
     "file select failed: {}"},
    {"select_longform_clip_edit_asset_image_file", select_longform_clip_edit_asset_image_file,
     "롱폼 클립 편집 씬 자료·배경 선택", "파일 선택 실패: {}"},
    {"select_local_scene_image_file", select_local_scene_image_file, "AI 씬 이미지 선택", "파일 선택 실패: {}"},
};

TEST(PickerCommands, AnswerThePathNullOrTheirRejection) {
  for (const auto& picker : kPickers) {
    SCOPED_TRACE(picker.command);
    RecordingDialogs dialogs;
    Dialogs& app = dialogs;

    dialogs.answer = [](const DialogRequest&) { return chosen("/tmp/A.MP4"); };
    auto chosen = picker.run(app);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::optional<std::string>("/tmp/A.MP4"));

    dialogs.answer = [](const DialogRequest&) { return none(); };
    auto cancelled = picker.run(app);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(*cancelled, std::nullopt);

    {
      LogCapture quiet;
      dialogs.answer = [](const DialogRequest&) -> Answer { return fail("no display"); };
      auto unshown = picker.run(app);
      ASSERT_TRUE(unshown.has_value());
      EXPECT_EQ(*unshown, std::nullopt);
    }

    dialogs.answer = [](const DialogRequest&) -> Answer { throw std::runtime_error("dialog broke"); };
    auto failed = picker.run(app);
    ASSERT_FALSE(failed.has_value());
    auto job_text = runtime::describe_failure(std::make_exception_ptr(std::runtime_error("dialog broke")));
    EXPECT_EQ(failed.error().message, fmt::format(fmt::runtime(picker.rejection), job_text));

    for (const auto& request : dialogs.requests()) EXPECT_EQ(request.title, picker.title);
  }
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
  std::thread a([&] { first = select_clip_edit_video_file(app); });
  std::thread b([&] { second = select_clip_edit_video_file(app); });
  a.join();
  b.join();

  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(first->has_value() && second->has_value()) << "the second call did not open while the first was open";
  EXPECT_NE(**first, **second);
  EXPECT_EQ(dialogs.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::platform
