// The source proxy: its sizes, cache key and command line, then real ffmpeg on generated clips. Here the
// hardware encoder always fails (no GPU driver), so the real fallback to the software encoder runs.
#include "clip_edit/proxy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "clip_edit/support.hpp"
#include "media/probe.hpp"
#include "platform/regular_files.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

TEST(ProxyRules, SizeFromTheRequestedHeight) {
  struct Case {
    std::optional<std::uint32_t> asked;
    std::uint32_t height;
    std::uint32_t width;
  };
  for (const Case& c : {Case{std::nullopt, 480, 853}, Case{0, 240, 427}, Case{240, 240, 427}, Case{360, 360, 640},
                        Case{481, 481, 855}, Case{720, 720, 1280}, Case{1080, 1080, 1920}, Case{5000, 1080, 1920}}) {
    SCOPED_TRACE(c.asked.value_or(0));
    const ProxySize size = source_proxy_size(c.asked);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.width, c.width);
  }
}

TEST(ProxyRules, CacheKey) {
  EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
  struct Case {
    std::string path;
    std::uint64_t size;
    std::uint64_t mtime_ns;
    std::uint32_t height;
    std::uint64_t key;
  };
  const std::vector<Case> cases{
      {"/tmp/Clip.MP4", 12345, 1700000000123456789ULL, 480, 0x28a51fb5255632d9ULL},
      {"C:\\Videos\\Clip.mp4", 0, 0, 240, 0x064d0322aa40ba39ULL},
      {"/tmp/ÄÖ Ü.mp4", 1, 1, 1080, 0xaf885eae53810399ULL},
      // Full lower-casing: a dotted capital I becomes two code points, and a sigma before "." stays σ ...
      {"/tmp/İSTANBUL ΟΔΟΣ.MP4", 4096, 1700000000000000001ULL, 720, 0xd39d73ff056428aeULL},
      // ... while one at the end of a word becomes ς.
      {"/Videos/ΟΔΟΣ/Clip.mp4", 1048576, 1600000000500000000ULL, 360, 0x8158b16667a022d7ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(source_proxy_key(c.path, c.size, c.mtime_ns, c.height), c.key);
  }
}

TEST(ProxyRules, ArgumentListsOfBothEncoders) {
  const auto& encoders = default_source_proxy_encoders();
  ASSERT_EQ(encoders.size(), 2u);
  EXPECT_EQ(encoders[0].label, "gpu/h264_nvenc");
  EXPECT_EQ(encoders[1].label, "cpu/libx264");
  const ProxySize size = source_proxy_size(480);
  const std::string filter =
      "scale='if(gt(iw/ih,16/9),trunc(min(853,iw)/2)*2,-2)':'if(gt(iw/ih,16/9),-2,trunc(min(480,ih)/2)*2)',"
      "fps=30,format=yuv420p";
  EXPECT_EQ(source_proxy_filter(size), filter);
  const std::vector<std::string> head{
      "-y", "-nostdin",    "-hide_banner", "-loglevel", "error", "-filter_threads", "2",   "-threads", "2",
      "-i", "file:-v.mp4", "-map",         "0:v:0",     "-map",  "0:a:0?",          "-sn", "-dn",      "-map_metadata",
      "-1", "-vf",         filter};
  const std::vector<std::string> tail{"-pix_fmt", "yuv420p", "-g",        "30",         "-c:a",
                                      "aac",      "-b:a",    "96k",       "-ac",        "2",
                                      "-ar",      "48000",   "-movflags", "+faststart", "file:/t/b.mp4"};
  for (std::size_t row = 0; row < 2; ++row) {
    auto args = source_proxy_args("-v.mp4", size, encoders[row], "/t/b.mp4");
    ASSERT_TRUE(args);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), encoders[row].video_args.begin(), encoders[row].video_args.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(*args, expected);
    EXPECT_EQ(args->size(), row == 0 ? 46u : 50u);
  }
}

class Proxy : public ClipEditTest {
 protected:
  std::vector<std::string> proxy_log(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.starts_with("[clip-edit] source proxy")) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> preview_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache_dir() / "clip_edit_preview")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::size_t lines_in(const fs::path& file) {
    const std::string text = read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  media::ProbeFacts probe(const fs::path& file) {
    media::ProbeRequest request;
    request.select_streams = "v:0";
    request.stream = {media::StreamEntry::codec_type, media::StreamEntry::width, media::StreamEntry::height,
                      media::StreamEntry::r_frame_rate};
    auto opened = platform::open_file_for_reading(file);
    if (!opened) {
      ADD_FAILURE() << opened.error().message;
      return {};
    }
    auto facts = media::probe(real_tool("ffprobe"), *opened, file.native(), request);
    EXPECT_TRUE(facts && facts->end.succeeded());
    return facts.value_or(media::ProbeFacts{});
  }
};

TEST_F(Proxy, FallsBackToSoftwareThenAnswersFromTheCache) {
  const fs::path ffmpeg_calls = recording_sidecar("ffmpeg");
  // The source is a copy, so that its modification time can be moved below.
  const fs::path source = temp_ / "Source Clip.mp4";
  fs::copy_file(clip_with_audio(), source);

  LogCapture log;
  const auto reply = call_as_page<&create_clip_edit_source_proxy_video_file>(
      "create_clip_edit_source_proxy_video_file", R"({"path":)" + json::dump(Json(source.string())) + "}");
  ASSERT_TRUE(reply) << reply.error().message;
  const std::string proxy = json::parse(*reply)->get<std::string>();
  EXPECT_EQ(fs::path(proxy).parent_path(), cache_dir() / "clip_edit_preview");
  EXPECT_TRUE(
      std::regex_match(fs::path(proxy).filename().string(), std::regex("source_proxy_v3_[0-9a-f]{16}_480p\\.mp4")));
  EXPECT_EQ(proxy_log(log),
            (std::vector<std::string>{"[clip-edit] source proxy encoder: gpu/h264_nvenc",
                                      "[clip-edit] source proxy encoder failed: gpu/h264_nvenc; trying fallback",
                                      "[clip-edit] source proxy encoder: cpu/libx264"}));
  EXPECT_EQ(lines_in(ffmpeg_calls), 2u);
  EXPECT_EQ(preview_folder(), std::vector<std::string>{fs::path(proxy).filename().string()});  // no build file left
  const auto facts = probe(proxy);
  EXPECT_EQ(facts.width, 160);
  EXPECT_EQ(facts.height, 120);
  ASSERT_TRUE(facts.r_frame_rate);
  EXPECT_EQ(facts.r_frame_rate->text, "30/1");

  // A second call is a cache hit: no child, no log line. The key ignores letter case: a hard link (same
  // size and time) under a lower-case name hits the same file.
  LogCapture quiet;
  const fs::path lower = temp_ / "source clip.mp4";
  fs::create_hard_link(source, lower);
  for (const fs::path& again : {source, lower}) {
    auto hit = build_clip_edit_source_proxy(again.string(), 480);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, proxy);
  }
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_EQ(lines_in(ffmpeg_calls), 2u);

  // An empty cache file is no proxy: it is made anew.
  write_file(proxy, "");
  ASSERT_EQ(build_clip_edit_source_proxy(source.string(), 480).value_or(""), proxy);
  EXPECT_GT(fs::file_size(proxy), 0u);
  EXPECT_EQ(lines_in(ffmpeg_calls), 4u);

  // A changed source is a new key: the old proxy stays, a new one is made.
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  auto changed = build_clip_edit_source_proxy(source.string(), 480);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, proxy);
  EXPECT_EQ(preview_folder().size(), 2u);
}

TEST_F(Proxy, AWideSourceGetsEvenSizes) {
  real_sidecar("ffmpeg");
  const fs::path wide = clip("wide.mp4", {"-f", "lavfi", "-i", "testsrc=size=1920x804:rate=5:duration=1", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  auto proxy = build_clip_edit_source_proxy(wide.string(), std::nullopt);
  ASSERT_TRUE(proxy) << proxy.error().message;
  const auto facts = probe(*proxy);
  EXPECT_EQ(facts.width, 852);
  EXPECT_EQ(facts.height, 356);
}

TEST_F(Proxy, AWorkingFirstEncoderIsTheOnlyOneTried) {
  // The hardware row can only succeed on a machine with the hardware; a software row in first place
  // shows the same path: one attempt, no failure line, the second row never run.
  const fs::path ffmpeg_calls = recording_sidecar("ffmpeg");
  const std::vector<SourceProxyEncoder> encoders{default_source_proxy_encoders()[1], {"never", {"-c:v", "bogus"}}};
  LogCapture log;
  auto proxy = build_clip_edit_source_proxy(clip_without_audio().string(), 240, encoders);
  ASSERT_TRUE(proxy) << proxy.error().message;
  EXPECT_TRUE(proxy->ends_with("_240p.mp4"));
  EXPECT_EQ(proxy_log(log), std::vector<std::string>{"[clip-edit] source proxy encoder: cpu/libx264"});
  EXPECT_EQ(lines_in(ffmpeg_calls), 1u);
}

TEST_F(Proxy, Failures) {
  const fs::path not_video = temp_ / "bad.mp4";
  write_file(not_video, "not a video\n");
  struct Case {
    std::string name;
    std::string ffmpeg;  // script body; empty: the real one
    std::string error;
    std::size_t log_lines;
  };
  const std::vector<Case> cases{
      {"not a video", "",
       // ffmpeg names the source by the descriptor it was handed; the text names the user's file.
       "프록시 미리보기 생성 실패: " + not_video.string() + ": Invalid data found when processing input", 4},
      {"first complains, second fails silently",
       "[ \"$(echo \"$@\" | grep -c nvenc)\" = 1 ] && echo 'no gpu' >&2; exit 1", "프록시 미리보기 생성 실패", 4},
      {"exit 0 but no file", "exit 0", "프록시 미리보기 생성 실패", 4},
      {"killed", "kill -9 $$", "프록시 미리보기 생성 실패", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sidecars_ / "ffmpeg");
    if (c.ffmpeg.empty())
      real_sidecar("ffmpeg");
    else
      script_sidecar("ffmpeg", c.ffmpeg);
    LogCapture log;
    auto proxy = build_clip_edit_source_proxy(not_video.string(), std::nullopt);
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().message, c.error);
    EXPECT_EQ(proxy_log(log).size(), c.log_lines);
    EXPECT_TRUE(preview_folder().empty());
  }

  // Without ffmpeg the call ends at the first encoder, with no failure line.
  fs::remove(sidecars_ / "ffmpeg");
  LogCapture log;
  auto proxy = build_clip_edit_source_proxy(not_video.string(), std::nullopt);
  ASSERT_FALSE(proxy);
  EXPECT_TRUE(proxy.error().message.starts_with("ffmpeg 사이드카를 찾을 수 없습니다: ")) << proxy.error().message;
  EXPECT_EQ(proxy_log(log), std::vector<std::string>{"[clip-edit] source proxy encoder: gpu/h264_nvenc"});
}

}  // namespace
}  // namespace corvane::clip_edit
