/*
 * Checks refine_clip_edit_timestamps against the fake renderer. The normalised ranges and a fixed
 * marker go to the renderer in an encoded form, which the sidecar log records raw. The renderer's
 * answer is passed back as a JSON string, and nothing is logged even when the renderer prints
 * encoder lines. A non-zero exit, a kill, or output that is only blanks each become a fixed error
 * message.
 */
#include "clip_edit/refine.hpp"

#include <gtest/gtest.h>

#include "clip_edit/support.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

class Refine : public ClipEditTest {
 protected:
  void SetUp() override {
    ClipEditTest::SetUp();
    source_ = (temp_ / "a.mp4").string();
    write_file(source_, "video");
  }
  std::string source_;
};

TEST_F(Refine, SendsTheEncodedMarkerAndPassesTheAnswerOnWithoutLogging) {
  script({{"stderr", {"preview encoder: libx264", "VAD: 3 speech regions"}},
          {"stdout", {R"({"segments":[)", R"(  {"start":1.02,"end":2.98}]})"}}});
  LogCapture log;
  const auto reply = call_as_page<&refine_clip_edit_timestamps>("refine_clip_edit_timestamps",
                                                                payload(source_, "[[5,8],[1,3],[1.0004,3.0002]]"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, json::dump(Json(R"({"segments":[{"start":1.02,"end":2.98}]})")));
  EXPECT_TRUE(log.lines().empty());

  // The sidecar log keeps the arguments exactly as they were passed, before the fake decodes them.
  std::ifstream in(root_ / "sidecar.log");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto raw = json::parse(line).value()["argv"];
  ASSERT_EQ(raw.size(), 4u);
  // The fourth argument is the fixed marker, compared in its encoded form.
  EXPECT_EQ(raw[3], "X19zZWdtZW50c19vbmx5X18=");
  EXPECT_EQ(raw[2], "W3sic3RhcnQiOjEuMCwiZW5kIjozLjB9LHsic3RhcnQiOjUuMCwiZW5kIjo4LjB9XQ==");
  EXPECT_EQ(renderer_calls().at(0)[1], "held a.mp4:video");
}

TEST_F(Refine, FailuresOfTheRenderer) {
  struct Case {
    Json script;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"stdout", {R"({"segments":[]})"}}, {"exit", 1}}, "타임스탬프 VAD 보정 실패"},
      {{{"kill", true}}, "타임스탬프 VAD 보정 실패"},
      {{{"stdout", {"  ", ""}}}, "타임스탬프 보정 출력이 비어 있습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    script(c.script);
    auto answer = refine_clip_edit_timestamps({source_, {{0, 1}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
}

}  // namespace
}  // namespace corvane::clip_edit
