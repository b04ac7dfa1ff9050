// TTS playback audio: real ffmpeg on a generated 3 s MP3, fetched from the loopback server or copied from a
// local file; the fake media tool where a failure or the timing of two calls must be exact.
#include "shopping/tts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/url.hpp"
#include "platform/staged_files.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/waiting.hpp"

namespace corvane::shopping {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;
namespace fs = std::filesystem;

std::optional<std::string> no_downloads() { return std::nullopt; }

TtsPlaybackArgs tts(std::string source, std::string folder, double rate) {
  TtsPlaybackArgs args;
  args.source_url = std::move(source);
  args.output_dir = std::move(folder);
  args.playback_rate = rate;
  return args;
}

TEST(ShoppingTts, RateIsSnappedThenBounded) {
  struct Case {
    double asked;
    double rate;
  } cases[] = {{1.25, 1.3}, {1.15, 1.2}, {1, 1.0},    {1.04, 1.0},  {0.3, 0.5},          {-1, 0.5},  {3, 2.0},
               {2.05, 2.0}, {0.44, 0.5}, {0.55, 0.6}, {1e308, 2.0}, {std::nan(""), 1.0}, {-0.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(settle_playback_rate(c.asked), c.rate);
  }
}

class ShoppingTtsRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server_.port(), 0); }
  test_support::LoopbackHttpServer server_;
  testing::Sidecars sidecars_;
  TempDir out_{"corvane-shop-tts"};
};

TEST_F(ShoppingTtsRun, RealTempoChangeFromUrlAndLocalFile) {
  sidecars_.real("ffmpeg");
  const fs::path tone = testing::Clips::get("tone");
  struct Case {
    bool remote;
    double rate;
    const char* file;
    double seconds;
  } cases[] = {{true, 0.5, "tts_playback_0_5x.wav", 6.0},
               {false, 1.0, "tts_playback_1_0x.wav", 3.0},
               {true, 1.5, "tts_playback_1_5x.wav", 2.0},
               {false, 2.0, "tts_playback_2_0x.wav", 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source =
        c.remote ? server_.url("/file?path=" + url::percent_encode_segment(tone.native())) : tone.native();
    const fs::path folder = out_.path / "nested" / "out";
    auto out = testing::call<&generate_shopping_tts_playback_audio>(
        "generate_shopping_tts_playback_audio",
        Json{{"sourceUrl", " " + source + " "}, {"outputDir", folder.native() + "  "}, {"playbackRate", c.rate}}
            .dump());
    ASSERT_TRUE(out.ok) << out.text;
    const fs::path playback = folder / c.file;
    EXPECT_EQ(out.text, json::dump(Json{{"original_path", (folder / "tts_original_audio.mp3").native()},
                                        {"playback_path", playback.native()},
                                        {"rate", c.rate},
                                        {"success", true}}));
    EXPECT_EQ(read_file(folder / "tts_original_audio.mp3"), read_file(tone));
    EXPECT_EQ(testing::probe_values(playback, "a:0", "stream=codec_name,sample_rate,channels"),
              (std::vector<std::string>{"pcm_s16le", "48000", "2"}));
    const auto duration = testing::probe_values(playback, "", "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_NEAR(std::stod(duration[0]), c.seconds, 0.1);
  }
}

// Generating again from the stored original at another rate: the original is already in place.
TEST_F(ShoppingTtsRun, AgainFromTheStoredOriginal) {
  sidecars_.real("ffmpeg");
  const std::string tone = read_file(testing::Clips::get("tone"));
  auto first = generate_tts_playback(tts(testing::Clips::get("tone").native(), out_.path.native(), 1.0), no_downloads);
  ASSERT_TRUE(first) << first.error().message;
  const std::string stored = (*first)["original_path"];
  auto again = generate_tts_playback(tts(stored, out_.path.native(), 2.0), no_downloads);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["original_path"], stored);
  EXPECT_EQ(read_file(stored), tone);
  EXPECT_TRUE(fs::exists(out_.path / "tts_playback_2_0x.wav"));
}

TEST_F(ShoppingTtsRun, FailuresCarryTheirTexts) {
  const std::string folder = out_.path.native();
  const std::string fetched = (out_.path / "fetched").native();
  testing::write_file(out_.path / "garbage.mp3", "not audio at all");
  const fs::path earlier = out_.path / "earlier";
  fs::create_directories(earlier);
  testing::write_file(earlier / "tts_original_audio.mp3", "earlier clip");
  testing::write_file(earlier / "tts_playback_1_0x.wav", "old playback");
  const fs::path huge = out_.path / "huge.mp3";
  testing::write_file(huge, "");
  fs::resize_file(huge, 1ull << 40);  // sparse: a terabyte that takes no room
  const fs::path bounded = out_.path / "bounded";
  struct Case {
    const char* what;
    std::optional<Json> ffmpeg;  // the fake's plan; absent: the real ffmpeg
    TtsPlaybackArgs args;
    std::string error;  // a prefix when it ends in "…"
  } cases[] = {
      {"blank source", Json::object(), tts(" ", folder, 1), "TTS 오디오 URL이 비어 있습니다."},
      {"no folder to use", Json::object(), tts(server_.url("/missing"), " ", 1),
       "TTS 배속 오디오를 저장할 폴더가 없습니다."},
      {"not found", Json::object(), tts(server_.url("/missing"), fetched, 1),
       "TTS 원본 오디오 다운로드 실패: HTTP 404 Not Found"},
      {"empty body", Json::object(), tts(server_.url("/empty"), fetched, 1), "TTS 원본 오디오가 비어 있습니다."},
      {"refused redirect", Json::object(), tts(server_.url("/redirect?to=file:///etc/hostname"), fetched, 1),
       "TTS 원본 오디오 다운로드 실패: …"},
      {"broken body", Json::object(), tts(server_.url("/abort"), fetched, 1), "TTS 원본 오디오 읽기 실패: …"},
      {"upper-case scheme is a path", Json::object(), tts(" HTTP://127.0.0.1/a.mp3", folder, 1),
       "TTS 원본 오디오 파일을 찾을 수 없습니다: HTTP://127.0.0.1/a.mp3"},
      {"folder source", Json::object(), tts(folder, folder, 1), "TTS 원본 오디오 파일을 찾을 수 없습니다: " + folder},
      {"folder is a file", Json::object(), tts("x", (out_.path / "garbage.mp3").native(), 1),
       "TTS 배속 오디오 폴더 생성 실패: …"},
      // ffmpeg names the stored copy as it was handed it, and reads it as the MP3 its name says it is; the
      // text names it where the page finds it.
      {"garbage source", std::nullopt, tts((out_.path / "garbage.mp3").native(), folder, 1),
       "TTS 배속 오디오 생성 실패: " + folder + "/tts_original_audio.mp3: Invalid argument"},
      {"silent failure", Json{{"exit", 1}}, tts((out_.path / "garbage.mp3").native(), folder, 1),
       "TTS 배속 오디오 생성 실패"},
      {"local source over the download's limit", Json::object(), tts(huge.native(), bounded.native(), 1),
       "TTS 원본 오디오 읽기 실패: the body is larger than 209715200 bytes"},
      {"no output written, an old one present", Json::object(),
       tts((earlier / "tts_original_audio.mp3").native(), earlier.native(), 1),
       "TTS 배속 오디오 파일이 생성되지 않았습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Sidecars sidecars;
    if (c.ffmpeg)
      sidecars.fake("ffmpeg", *c.ffmpeg);
    else
      sidecars.real("ffmpeg");
    auto got = generate_tts_playback(c.args, no_downloads);
    ASSERT_FALSE(got);
    const std::string& error = got.error().message;
    testing::expect_text(error, c.error);
  }
  // Failed downloads and the refused copy stored nothing and left no staged file; a failed run kept the
  // earlier playback.
  EXPECT_TRUE(test_support::names_in(fetched).empty());
  EXPECT_TRUE(test_support::names_in(bounded).empty());
  EXPECT_EQ(read_file(earlier / "tts_original_audio.mp3"), "earlier clip");
  EXPECT_EQ(read_file(earlier / "tts_playback_1_0x.wav"), "old playback");
  EXPECT_EQ(test_support::names_in(earlier),
            (std::vector<std::string>{"tts_original_audio.mp3", "tts_playback_1_0x.wav"}));

  {
    testing::Sidecars none;
    auto missing = generate_tts_playback(tts((out_.path / "garbage.mp3").native(), folder, 1), no_downloads);
    EXPECT_TRUE(missing.error().message.starts_with("ffmpeg sidecar를 찾을 수 없습니다: ")) << missing.error().message;
  }
  // A blank folder takes the one the fallback names.
  sidecars_.fake("ffmpeg", {{"write", "copy"}});
  auto fallback = generate_tts_playback(tts((out_.path / "garbage.mp3").native(), "\u3000", 1.5),
                                        [&] { return std::optional<std::string>(earlier.native()); });
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(read_file(earlier / "tts_playback_1_5x.wav"), "not audio at all");
}

// In a folder others can write, links planted under the names the command writes are replaced, never
// written through: what they point at stays as it was.
TEST_F(ShoppingTtsRun, LinksPlantedAtTheOutputNamesAreNotFollowed) {
  sidecars_.fake("ffmpeg", {{"write", "copy"}});
  const fs::path folder = out_.path / "shared";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  testing::write_file(out_.path / "victim-playback", "precious");
  testing::write_file(out_.path / "victim-original", "precious too");
  testing::write_file(out_.path / "speech.mp3", "speech");
  fs::create_symlink(out_.path / "victim-playback", folder / "tts_playback_1_0x.wav");
  fs::create_symlink(out_.path / "victim-original", folder / "tts_original_audio.mp3");

  auto made = generate_tts_playback(tts((out_.path / "speech.mp3").native(), folder.native(), 1), no_downloads);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(read_file(out_.path / "victim-playback"), "precious");
  EXPECT_EQ(read_file(out_.path / "victim-original"), "precious too");
  for (const char* name : {"tts_playback_1_0x.wav", "tts_original_audio.mp3"}) {
    EXPECT_EQ(fs::symlink_status(folder / name).type(), fs::file_type::regular) << name;
    EXPECT_EQ(read_file(folder / name), "speech") << name;
  }
  // ffmpeg was given a staged file of the call's own, by a name that does not lead through the shared
  // folder, with the extension it reads the format from.
  const auto calls = sidecars_.calls("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  const fs::path output(calls[0].back().substr(std::string("file:").size()));
  EXPECT_TRUE(output.native().starts_with("/proc/")) << output;
  EXPECT_EQ(output.filename(), "tts_playback_1_0x.wav");
  EXPECT_EQ(test_support::names_in(folder),
            (std::vector<std::string>{"tts_original_audio.mp3", "tts_playback_1_0x.wav"}));
}

// Two calls into one folder, the second starting while the first one's ffmpeg runs: each playback holds
// its own call's speech.
class ShoppingTtsConcurrency : public ShoppingTtsRun {};

TEST_F(ShoppingTtsConcurrency, CallsSharingAFolderKeepTheirOwnSpeech) {
  sidecars_.fake("ffmpeg", {{"sleep", 0.5}, {"write", "copy"}});
  testing::write_file(out_.path / "a.mp3", "speech A");
  testing::write_file(out_.path / "b.mp3", "speech B");
  const fs::path folder = out_.path / "shared";
  Result<Json> first = fail("not run");
  std::thread a(
      [&] { first = generate_tts_playback(tts((out_.path / "a.mp3").native(), folder.native(), 1.0), no_downloads); });
  EXPECT_TRUE(test_support::wait_until([&] { return !sidecars_.calls("ffmpeg").empty(); }));
  auto second = generate_tts_playback(tts((out_.path / "b.mp3").native(), folder.native(), 2.0), no_downloads);
  a.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read_file(folder / "tts_playback_1_0x.wav"), "speech A");
  EXPECT_EQ(read_file(folder / "tts_playback_2_0x.wav"), "speech B");
}

}  // namespace
}  // namespace corvane::shopping
