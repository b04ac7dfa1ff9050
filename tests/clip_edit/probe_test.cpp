// The frame-rate probe: the rate text rule, then real ffprobe on generated clips.
#include "clip_edit/probe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "clip_edit/support.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

// Rates are N/D or a plain number, with spaces, a sign and a decimal exponent allowed, and are
// rounded to three decimals: 30000/1001 = 29.97003 gives 29.97. The accepted range is 1 to 240, so
// 1/2 and 241/1 fail. Zero or missing denominators, hex, inf, nan and overflow (1e400, 30/1e-16)
// give no rate.
TEST(FrameRate, ParseTable) {
  struct Case {
    std::string text;
    std::optional<double> rate;
  };
  const std::vector<Case> cases{
      {"30000/1001", 29.97},
      {"24000/1001", 23.976},
      {"60000/1001", 59.94},
      {"25/1", 25},
      {"60", 60},
      {" 30 / 1 ", 30},
      {"240/1", 240},
      {"241/1", {}},
      {"1/1", 1},
      {"1/2", {}},
      {"0/0", {}},
      {"N/A", {}},
      {"n/a", {}},
      {"1/0", {}},
      {"30/1e-16", {}},
      {"abc", {}},
      {"30/x", {}},
      {"inf", {}},
      {"nan", {}},
      {"+30", 30},
      {"0x1E", {}},
      {"2.5e1", 25},
      {"-30/-1", 30},
      {"", {}},
      {"30/", {}},
      {"1e400", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frame_rate(c.text), c.rate);
  }
}

class Probe : public ClipEditTest {
 protected:
  // Wraps the path in the request that probe_clip_edit_video_fps takes.
  Result<double> probe(const std::string& path) { return probe_clip_edit_video_fps({path}); }
};

TEST_F(Probe, RealClips) {
  real_sidecar("ffprobe");
  // From a 10 fps, 2 s test source, frames 5 to 12 are dropped, and the clip is written with
  // variable timing.
  const fs::path variable = clip(
      "vfr.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-vf", "select='not(between(n,5,12))'",
                  "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const fs::path tone = clip("tone.m4a", {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac"});
  const fs::path not_video = temp_ / "bad.mp4";
  write_file(not_video, "not a video\n");
  struct Case {
    std::string name;
    std::string path;
    std::optional<double> rate;
    std::string error;
  };
  const std::vector<Case> cases{
      {"constant 25", " " + clip_with_audio().string() + " ", 25, ""},
      {"constant 30000/1001", clip_without_audio().string(), 29.97, ""},
      // ffprobe prints r_frame_rate (10/1) before avg_frame_rate (6/1), and the first rate wins.
      {"variable", variable.string(), 10, ""},
      {"no video stream", tone.string(), {}, "영상 프레임레이트를 감지하지 못했습니다."},
      {"not media", not_video.string(), {}, "ffprobe 프레임레이트 감지 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rate = probe(c.path);
    if (c.rate) {
      ASSERT_TRUE(rate) << rate.error().message;
      EXPECT_EQ(*rate, *c.rate);
    } else {
      ASSERT_FALSE(rate);
      EXPECT_EQ(rate.error().message, c.error);
    }
  }
}

TEST_F(Probe, APathThatLooksLikeAnOptionIsJustAFile) {
  // Relative to the working folder, as the page may send it: ffprobe must open it, not read an option.
  real_sidecar("ffprobe");
  // If ffprobe took "-report" as an option, it would write a report file into temp_.
  fs::copy_file(clip_with_audio(), temp_ / "-report");
  const fs::path previous = fs::current_path();
  // The working folder is changed so that the probe is given a relative name.
  fs::current_path(temp_);
  auto rate = probe("-report");
  fs::current_path(previous);
  ASSERT_TRUE(rate) << rate.error().message;
  EXPECT_EQ(*rate, 25);
  // The copy must be the only file in temp_.
  EXPECT_EQ(temp_files().size(), 1u) << "ffprobe wrote a report";
}

// The first line that parses wins: 0/0 is skipped and 25/1 is used. A valid rate is still rejected
// if ffprobe exits non-zero or is killed.
TEST_F(Probe, ScriptedProbes) {
  const std::string source = clip_without_audio().string();
  struct Case {
    std::string ffprobe;  // script body
    std::optional<double> rate;
    std::string error;
  };
  const std::vector<Case> cases{
      {"printf '0/0\\n25/1\\n'", 25, ""},
      {"printf ' \\n\\n'", {}, "영상 프레임레이트를 감지하지 못했습니다."},
      {"printf '25/1\\n'; exit 3", {}, "ffprobe 프레임레이트 감지 실패"},
      {"printf '25/1\\n'; kill -9 $$", {}, "ffprobe 프레임레이트 감지 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ffprobe);
    script_sidecar("ffprobe", c.ffprobe);
    auto rate = probe(source);
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (c.rate) {
      EXPECT_EQ(*rate, *c.rate);
    } else {
      EXPECT_EQ(rate.error().message, c.error);
    }
  }
  // With the sidecar removed, the call fails with the not-found message.
  fs::remove(sidecars_ / "ffprobe");
  EXPECT_TRUE(probe(source).error().message.starts_with("ffprobe를 찾을 수 없습니다: "))
      << probe(source).error().message;
  // A blank path is refused with its own message.
  EXPECT_EQ(probe(" ").error().message, "경로가 비어 있습니다.");
}

}  // namespace
}  // namespace corvane::clip_edit
