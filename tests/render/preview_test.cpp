// The subtitle preview command against the fake worker.
#include <gtest/gtest.h>

#include <thread>

#include "core/base64.hpp"
#include "render/preview.hpp"
#include "support.hpp"

namespace corvane::render {
namespace {

using namespace testing;

// The eight-byte PNG file signature, which the fake worker puts before the request it echoes.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// Text is trimmed and cut to 240 characters, so 5 spaces plus 300 syllables give 240 syllables,
// and blank text becomes a fixed sample text. The font preset is not trimmed. The font size is
// clamped to 50..150, so 10 and -5 give 50 and 151 gives 150. The margin bounds depend on the
// mode: longform takes 10 to 20 and 2000 to 900, shortform takes 100 to 120 and 2000 to 1750. The
// mode is trimmed and matched without case to "shortform"; anything else, including "short form"
// and an empty string, gives longform.
TEST(SubtitlePreviewRequestTest, ClampsTrimsAndNormalisesTheMode) {
  struct Case {
    SubtitlePreviewArgs args;
    const char* json;
  };
  const std::string long_text = std::string(5, ' ') + [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "가";
    return s;
  }();
  const std::string cut = [] {
    std::string s;
    for (int i = 0; i < 240; ++i) s += "가";
    return s;
  }();
  const Case cases[] = {
      {{"  hi  ", " Preset ", 10, 10, std::nullopt},
       R"({"font_preset":" Preset ","font_size":50,"margin_v":20,"mode":"longform","text":"hi"})"},
      {{"\t ", "", 151, 2000, std::string("SHORTFORM ")},
       R"({"font_preset":"","font_size":150,"margin_v":1750,"mode":"shortform","text":"AI 롱폼 자막 미리보기"})"},
      {{"x", "p", -5, 100, std::string(" shortForm")},
       R"({"font_preset":"p","font_size":50,"margin_v":120,"mode":"shortform","text":"x"})"},
      {{"x", "p", 150, 2000, std::string("")},
       R"({"font_preset":"p","font_size":150,"margin_v":900,"mode":"longform","text":"x"})"},
      {{"x", "p", 60, 500, std::string("short form")},
       R"({"font_preset":"p","font_size":60,"margin_v":500,"mode":"longform","text":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(subtitle_preview_request_json(c.args), c.json);
  }
  auto long_request = json::parse(subtitle_preview_request_json({long_text, "p", 60, 60, std::nullopt}));
  EXPECT_EQ((*long_request)["text"], cut);
}

// Each test gets its own sidecar folder, which records every worker start with its pid and argv,
// and its own worker state.
class PreviewTest : public ::testing::Test {
 protected:
  // The worker is stopped first, then every recorded worker is checked for having exited, so a
  // test cannot leak a process into the next one.
  void TearDown() override {
    {
      std::lock_guard lock(state_.mutex);
      // stop_subtitle_preview_worker is always called here with state_.mutex held.
      stop_subtitle_preview_worker(state_);
    }
    for (const auto& r : sidecar_.records_where("worker")) {
      int pid = r["pid"].get<int>();
      EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << "worker " << pid << " left running";
    }
  }

  // The default bound is far above what an answer takes, also on a busy machine where ten callers queue
  // for one worker; only a failing run waits it out.
  Result<std::string> preview(const std::string& text, std::chrono::milliseconds timeout = 60s) {
    {
      std::lock_guard lock(state_.mutex);
      // The timeout is set under the mutex because concurrent callers share state_.
      state_.answer_timeout = timeout;
    }
    // Every preview uses the same preset, size 80, margin 300 and no mode, so only the text
    // differs between requests.
    return render_ai_longform_subtitle_preview({text, "preset", 80, 300, std::nullopt}, state_);
  }
  std::size_t spawns() const { return sidecar_.records_where("worker").size(); }
  int worker_pid() {
    std::lock_guard lock(state_.mutex);
    // -1 stands for no running worker.
    return state_.child ? state_.child->pid() : -1;
  }

  SidecarFolder sidecar_;
  AiLongformSubtitlePreviewWorkerState state_;
};

// The fake answers the PNG signature followed by the request it was sent.
std::string request_in_answer(const std::string& answer) {
  // Text that fails to decode or lacks the PNG signature gives a marker, so a bad answer fails the
  // comparison readably instead of crashing the test.
  auto bytes = base64::decode(answer);
  if (!bytes || !bytes->starts_with(kPng)) return "<not a png>";
  return bytes->substr(kPng.size());
}

TEST_F(PreviewTest, AnswersTheWorkersPngAndKeepsTheWorker) {
  auto first = preview("안녕하세요");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(request_in_answer(*first), subtitle_preview_request_json({"안녕하세요", "preset", 80, 300, std::nullopt}));
  const int pid = worker_pid();
  auto second = preview("두 번째");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(worker_pid(), pid);
  EXPECT_EQ(spawns(), 1u);
  // The worker is started with only the preview-worker flag as its argument.
  EXPECT_EQ(sidecar_.records_where("worker")[0]["argv"], Json({"--ai-longform-subtitle-preview-worker"}));
}

TEST_F(PreviewTest, ConcurrentPreviewsAreServedOneAtATimeEachWithItsOwnImage) {
  constexpr int kCalls = 10;
  // Each slot starts as a "not run" failure, so a thread that never stores its answer is reported.
  std::vector<Result<std::string>> answers(kCalls, Result<std::string>(fail("not run")));
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    // Each thread writes only its own slot, so the shared vector is not written at the same index
    // twice.
    callers.emplace_back([&, i] { answers[i] = preview("call " + std::to_string(i)); });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]) << answers[i].error().message;
    auto request = json::parse(request_in_answer(*answers[i]));
    ASSERT_TRUE(request);
    // Every answer echoes its own caller's text, which shows that replies are not crossed between
    // callers sharing the one worker.
    EXPECT_EQ((*request)["text"], "call " + std::to_string(i));
  }
  EXPECT_EQ(spawns(), 1u);
}

TEST_F(PreviewTest, DeadWorkerIsReplacedWithoutAnError) {
  ASSERT_TRUE(preview("first"));
  const int pid = worker_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return process_gone(pid); }));
  auto after_kill = preview("after kill");
  ASSERT_TRUE(after_kill) << after_kill.error().message;
  EXPECT_NE(worker_pid(), pid);

  // A worker that dies on the request itself is restarted and asked once more.
  auto once = preview("die-once");
  ASSERT_TRUE(once) << once.error().message;
  EXPECT_EQ(json::parse(request_in_answer(*once)).value_or(Json())["text"], "die-once");
  // The first worker, its replacement after the kill, and the restart after "die-once" make three
  // spawns.
  EXPECT_EQ(spawns(), 3u);
}

TEST_F(PreviewTest, WorkerDyingTwiceReportsItsLastErrorLine) {
  // For the fake, "die" means dying on every request: one start plus one retry make two spawns,
  // and the error carries the worker's last error line.
  auto answer = preview("die");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "롱폼 자막 미리보기 워커 종료: ValueError: boom");
  EXPECT_EQ(spawns(), 2u);
  // Both child and events are cleared after the failure, so the next call starts a third worker.
  EXPECT_FALSE(state_.child.has_value());
  EXPECT_FALSE(state_.events.has_value());
  ASSERT_TRUE(preview("fine again"));
  EXPECT_EQ(spawns(), 3u);
}

TEST_F(PreviewTest, SilentWorkerFailsAfterTheBoundAndTheNextCallStartsAFreshOne) {
  ASSERT_TRUE(preview("warm up"));
  const int responsive = worker_pid();

  // Both attempts meet a silent worker: the warm one that ignores the request, then a fresh one that
  // ignores it too (or has not even started on a loaded machine).
  auto answer = preview("hang", 1s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "롱폼 자막 미리보기 워커 응답 시간 초과");
  EXPECT_EQ(worker_pid(), -1);
  EXPECT_TRUE(wait_until([&] { return process_gone(responsive); })) << "silent worker not killed";

  auto next = preview("after hang");
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(json::parse(request_in_answer(*next)).value_or(Json())["text"], "after hang");
  const int fresh = worker_pid();
  // Every worker except the fresh one must have exited by now, including the silent replacement.
  for (const auto& r : sidecar_.records_where("worker")) {
    const int pid = r["pid"].get<int>();
    if (pid != fresh) {
      EXPECT_TRUE(process_gone(pid)) << "earlier worker " << pid << " still runs";
    }
  }
  EXPECT_NE(fresh, responsive);
}

TEST_F(PreviewTest, GarbageAnswersGiveTheirTextsAndKeepTheWorker) {
  ASSERT_TRUE(preview("warm up"));
  const int pid = worker_pid();
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"notpng", "롱폼 자막 미리보기 PNG 형식이 올바르지 않습니다."},
      {"err", "롱폼 자막 미리보기 생성 실패: 폰트 없음"},
      {"badb64", "롱폼 자막 미리보기 출력 형식 오류: " + base64::decode("abc").error().message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = preview(c.text);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
    // A bad answer is reported, but the worker that sent it stays in use.
    EXPECT_EQ(worker_pid(), pid);
  }
  EXPECT_EQ(spawns(), 1u);
}

TEST_F(PreviewTest, MissingSidecarIsReportedOnEveryCall) {
  // Deleting the sidecar binary makes starting fail; the preview then returns the same message as
  // a direct spawn_subtitle_preview_worker call.
  std::filesystem::remove(sidecar_.dir() / "media_bridge");
  auto started = spawn_subtitle_preview_worker();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message.starts_with("media_bridge 사이드카를 찾을 수 없습니다: "));
  auto answer = preview("x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, started.error().message);
}

TEST_F(PreviewTest, WorkerThatCannotBeExecutedIsAStartFailure) {
  {
    // The file still exists but names an interpreter that does not exist, so the worker fails at
    // execution instead of at lookup.
    std::ofstream broken(sidecar_.dir() / "media_bridge", std::ios::trunc);
    broken << "#!/nonexistent/interpreter\n";
  }
  auto answer = preview("x");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("롱폼 자막 미리보기 워커 실행 실패: ")) << answer.error().message;
  // After a start failure, the state holds neither a child nor events.
  EXPECT_FALSE(state_.child || state_.events);
}

TEST_F(PreviewTest, StopOnAnEmptyStateDoesNothingAndStopClearsBoth) {
  {
    std::lock_guard lock(state_.mutex);
    // Stopping with no worker must be harmless and leave both fields empty.
    stop_subtitle_preview_worker(state_);
    EXPECT_FALSE(state_.child || state_.events);
  }
  ASSERT_TRUE(preview("x"));
  const int pid = worker_pid();
  {
    std::lock_guard lock(state_.mutex);
    stop_subtitle_preview_worker(state_);
    EXPECT_FALSE(state_.child || state_.events);
  }
  // The stop must also end the process, not only clear the state.
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
}

}  // namespace
}  // namespace corvane::render
