// Every shopping-shorts command on a source that never ends: a FIFO named like a video, and a real file
// swapped for a FIFO after the command looked at it (by the tool's start script, just before the tool
// runs). Each call answers: its failure text, or the file's real result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>

#include "shopping/commands.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace corvane::shopping {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Outcome;

// Far above what any of these calls needs; only a call that waits on the FIFO comes near it.
constexpr auto kPatience = 90s;

class ShoppingSourceFiles : public ::testing::Test {
 protected:
  fs::path fifo(const fs::path& path) const {
    if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
    return path;
  }

  // The tool as a script that first puts a FIFO in place of `source` (only on its first start), then runs
  // the tool with its arguments: the real one, or for the renderer the fake.
  void swapping_sidecar(const char* name, const fs::path& source) {
    const fs::path spare = fifo(dir_.path / (std::string(name) + ".fifo"));
    const fs::path tool =
        std::string(name) == "media_bridge" ? testing::fakes_dir() / "media_bridge.py" : testing::real_tool(name);
    testing::write_file(sidecars_.dir() / name, "#!/bin/sh\n[ -p '" + spare.string() + "' ] && mv '" + spare.string() +
                                                    "' '" + source.string() + "'\nexec '" + tool.string() +
                                                    "' \"$@\"\n");
    fs::permissions(sidecars_.dir() / name, fs::perms::owner_all, fs::perm_options::replace);
  }

  // The call's outcome; a call held by `fifo` fails the test.
  Outcome answer(const std::function<Outcome()>& call, const fs::path& fifo) {
    return test_support::outcome_unless_held(call, fifo, kPatience);
  }

  std::string path_json(const fs::path& path) const { return json::dump(Json(path.string())); }
  std::string tts_payload(const fs::path& source) const {
    return "{\"sourceUrl\":" + path_json(source) + ",\"outputDir\":" + path_json(dir_.path / "tts") +
           ",\"playbackRate\":1.5}";
  }

  testing::Sidecars sidecars_;
  test_support::TempDir dir_{"corvane-shop-sources"};
};

TEST_F(ShoppingSourceFiles, AFifoNamedLikeAVideoIsAnsweredAtOnce) {
  sidecars_.real("ffmpeg").real("ffprobe").media_bridge();
  const fs::path source = fifo(dir_.path / "fifo.mp4");
  const std::string path = path_json(source);
  const std::string not_a_video = "영상 파일이 아닙니다: " + source.string();
  struct Case {
    const char* name;
    std::function<Outcome()> call;
    std::string error;
  };
  const std::vector<Case> cases{
      {"prepare_shopping_video_for_gemini",
       [&] {
         return testing::call<&prepare_shopping_video_for_gemini>("prepare_shopping_video_for_gemini",
                                                                  "{\"path\":" + path + "}");
       },
       not_a_video},
      {"analyze_shopping_video_file_for_gemini",
       [&] {
         return testing::call<&analyze_shopping_video_file_for_gemini>(
             "analyze_shopping_video_file_for_gemini",
             "{\"args\":{\"path\":" + path + ",\"authToken\":\"t\",\"jobId\":\"j\"}}");
       },
       not_a_video},
      {"read_shopping_downloaded_video_file_for_gemini",
       [&] {
         return testing::call<&read_shopping_downloaded_video_file_for_gemini>(
             "read_shopping_downloaded_video_file_for_gemini", "{\"path\":" + path + "}");
       },
       not_a_video},
      {"shopping_blur_video_subtitle_area",
       [&] {
         return testing::call<&shopping_blur_video_subtitle_area>("shopping_blur_video_subtitle_area",
                                                                  "{\"path\":" + path + "}");
       },
       not_a_video},
      {"generate_shopping_tts_playback_audio",
       [&] {
         return testing::call<&generate_shopping_tts_playback_audio>("generate_shopping_tts_playback_audio",
                                                                     tts_payload(source));
       },
       "TTS 원본 오디오 파일을 찾을 수 없습니다: " + source.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = answer(c.call, source);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.error);
  }
  EXPECT_TRUE(sidecars_.calls("media_bridge").empty());
}

TEST_F(ShoppingSourceFiles, AFileSwappedForAFifoAfterTheCheckGivesTheFilesResult) {
  // A small clip, so that the real encode is quick.
  const fs::path clip = dir_.path / "clip.mp4";
  const auto made = testing::run_real("ffmpeg", {"-v",        "error",
                                                 "-f",        "lavfi",
                                                 "-i",        "testsrc=size=160x120:rate=25:duration=1",
                                                 "-f",        "lavfi",
                                                 "-i",        "sine=duration=1",
                                                 "-shortest", "-c:v",
                                                 "libx264",   "-preset",
                                                 "ultrafast", "-pix_fmt",
                                                 "yuv420p",   "-c:a",
                                                 "aac",       "file:" + clip.native()});
  ASSERT_TRUE(made.end.succeeded()) << made.last_stderr.value_or("");

  {
    SCOPED_TRACE("prepare_shopping_video_for_gemini: swapped before the probe");
    sidecars_.real("ffmpeg");
    swapping_sidecar("ffprobe", clip);
    const Outcome got = answer(
        [&] {
          return testing::call<&prepare_shopping_video_for_gemini>("prepare_shopping_video_for_gemini",
                                                                   "{\"path\":" + path_json(clip) + "}");
        },
        clip);
    EXPECT_TRUE(fs::is_fifo(clip)) << "the start script did not swap the clip";
    ASSERT_TRUE(got.ok) << got.text;
    const Json answer = Json::parse(got.text);
    EXPECT_GT(answer["size"].get<std::uint64_t>(), 1000u);
    ASSERT_TRUE(answer["duration_seconds"].is_number()) << got.text;
    EXPECT_NEAR(answer["duration_seconds"].get<double>(), 1.0, 0.1);
    fs::remove(sidecars_.dir() / "ffmpeg");
  }
  {
    SCOPED_TRACE("generate_shopping_tts_playback_audio: the stored original swapped before ffmpeg");
    swapping_sidecar("ffmpeg", dir_.path / "tts" / "tts_original_audio.mp3");
    const Outcome got = answer(
        [&] {
          return testing::call<&generate_shopping_tts_playback_audio>("generate_shopping_tts_playback_audio",
                                                                      tts_payload(testing::Clips::get("tone")));
        },
        dir_.path / "tts" / "tts_original_audio.mp3");
    EXPECT_TRUE(fs::is_fifo(dir_.path / "tts" / "tts_original_audio.mp3"));
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_GT(fs::file_size(dir_.path / "tts" / "tts_playback_1_5x.wav"), 100000u);
  }
  {
    // The renderer reads the file checked, under a name of the program's own: the FIFO is never opened.
    SCOPED_TRACE("shopping_blur_video_subtitle_area: swapped before the renderer");
    const fs::path video = dir_.path / "blur.mp4";
    testing::write_file(video, "video");
    swapping_sidecar("media_bridge", video);
    const Outcome got = answer(
        [&] {
          return testing::call<&shopping_blur_video_subtitle_area>("shopping_blur_video_subtitle_area",
                                                                   "{\"path\":" + path_json(video) + "}");
        },
        video);
    EXPECT_TRUE(fs::is_fifo(video));
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_EQ(test_support::read_file(dir_.path / "blur.mp4.blurred.mp4"), "blurred video");
  }
}

}  // namespace
}  // namespace corvane::shopping
