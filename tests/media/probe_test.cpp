// Real ffprobe and ffmpeg (the build's links beside the executables) on clips made once per run.
#include "media/probe.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/args.hpp"
#include "platform/regular_files.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"

namespace corvane::media {
namespace {

namespace fs = std::filesystem;

// Points the sidecar lookup at the test build folder before every resolve. On a miss it records a
// failure and returns an empty path, so the later spawn fails by itself.
fs::path tool(const char* name) {
  proc::set_sidecar_dir(fs::path(CORVANE_TEST_BINARY_DIR));
  auto path = proc::resolve_sidecar(name);
  if (!path) ADD_FAILURE() << path.error().message;
  return path.value_or(fs::path());
}

// Building the list fails on a NUL. A child exit that is not a success fails the test with the
// last stderr. A failed ASSERT leaves only this helper, so the caller goes on.
void ffmpeg(Args args) {
  auto list = args.list();
  ASSERT_TRUE(list) << list.error().message;
  proc::SpawnRequest request;
  request.program = tool("ffmpeg");
  request.args = std::move(*list);
  auto ran = proc::run(request);
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(ran->end.succeeded()) << ran->last_stderr.value_or("(no stderr)");
}

// Half-second clips: 160x120 at 25 fps with a tone, and one at 30000/1001 fps without sound.
struct Clips {
  // The process id in the folder name keeps test runs that happen at the same time from sharing
  // clips.
  fs::path dir = fs::temp_directory_path() / ("corvane-media-" + std::to_string(::getpid()));
  fs::path with_audio = dir / "clip.mp4";
  fs::path silent = dir / "silent.mp4";
  fs::path not_media = dir / "notes.mp4";

  Clips() {
    fs::create_directories(dir);
    // Two lavfi inputs, picture and tone, with -shortest so the output ends with the shorter one.
    ffmpeg(Args{"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=0.5", "-f", "lavfi", "-i",
                "sine=d=0.5", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}
               .file(with_audio));
    ffmpeg(Args{"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:d=0.5", "-c:v", "libx264",
                "-pix_fmt", "yuv420p"}
               .file(silent));
    // Text behind a media extension, so only the contents show ffprobe that it is not a video.
    std::ofstream(not_media) << "not a video\n";
  }
  ~Clips() { fs::remove_all(dir); }
};

// A function-local static makes the clips once, on first use, and ~Clips removes them when the
// program exits.
const Clips& clips() {
  static const Clips made;
  return made;
}

// Opens the file here and hands probe both the open handle and the path. A failure is recorded and
// returns default facts, so the test's later expectations show what is missing.
ProbeFacts probe_of(const fs::path& file, const ProbeRequest& request) {
  auto opened = platform::open_file_for_reading(file);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return {};
  }
  auto facts = probe(tool("ffprobe"), *opened, file.native(), request);
  if (!facts) {
    ADD_FAILURE() << facts.error().message;
    return {};
  }
  return std::move(*facts);
}

// Requests shared by several tests: the two rates of the first video stream, and the container
// duration alone with no stream selected.
const ProbeRequest kFrameRates{"v:0", {StreamEntry::avg_frame_rate, StreamEntry::r_frame_rate}, {}};
const ProbeRequest kDuration{std::nullopt, {}, {FormatEntry::duration}};

TEST(MediaProbe, FactsOfGeneratedClips) {
  const ProbeFacts video =
      probe_of(clips().with_audio, {"v:0",
                                    {StreamEntry::r_frame_rate, StreamEntry::height, StreamEntry::width,
                                     StreamEntry::codec_type, StreamEntry::avg_frame_rate},
                                    {FormatEntry::duration}});
  EXPECT_TRUE(video.end.succeeded());
  EXPECT_TRUE(video.stream_found);
  EXPECT_EQ(video.codec_type, "video");
  EXPECT_EQ(video.width, 160);
  EXPECT_EQ(video.height, 120);
  ASSERT_TRUE(video.r_frame_rate && video.avg_frame_rate);
  EXPECT_EQ(video.r_frame_rate->text, "25/1");
  // 25/1 parses to exactly 25.0, so an exact compare works here, unlike 30000/1001 below.
  EXPECT_EQ(video.r_frame_rate->value, 25.0);
  ASSERT_TRUE(video.duration);
  EXPECT_NEAR(*video.duration, 0.5, 0.1);

  // The frame-rate request: two bare lines, the real rate first whatever order they were asked in.
  const ProbeFacts rates = probe_of(clips().silent, kFrameRates);
  EXPECT_EQ(rates.lines, (std::vector<std::string>{"30000/1001", "30000/1001"}));
  ASSERT_TRUE(rates.r_frame_rate && rates.r_frame_rate->value);
  EXPECT_EQ(rates.r_frame_rate->text, "30000/1001");
  // 30000 / 1001 = 29.970029…, checked to within 1e-5.
  EXPECT_NEAR(*rates.r_frame_rate->value, 29.97003, 1e-5);

  const ProbeRequest audio{"a:0", {StreamEntry::codec_type}, {}};
  EXPECT_EQ(probe_of(clips().with_audio, audio).codec_type, "audio");
  // With no audio stream ffprobe still exits successfully. Only stream_found tells this case
  // apart, and codec_type stays unset.
  const ProbeFacts no_audio = probe_of(clips().silent, audio);
  EXPECT_TRUE(no_audio.end.succeeded());
  EXPECT_FALSE(no_audio.stream_found);
  EXPECT_EQ(no_audio.codec_type, std::nullopt);

  // A text file makes ffprobe fail, so no lines are read and the duration stays unset.
  const ProbeFacts broken = probe_of(clips().not_media, kDuration);
  EXPECT_FALSE(broken.end.succeeded());
  EXPECT_TRUE(broken.lines.empty());
  EXPECT_EQ(broken.duration, std::nullopt);
}

TEST(MediaProbe, NamesThatLookLikeOptionsOrProtocolsAreJustFiles) {
  // Without the file: form ffprobe takes "-report" as its option (and writes a report where it runs) and
  // "concat:a|b" as a protocol joining the files a and b.
  const fs::path dir = clips().dir / "odd names";
  fs::create_directories(dir);
  // Each odd name gets a copy of the real clip. It is probed, then given to ffmpeg as input to
  // make an mp3, so both tools see the same name.
  for (const char* name : {"-report", "concat:a|b"}) {
    SCOPED_TRACE(name);
    fs::copy_file(clips().with_audio, dir / name, fs::copy_options::overwrite_existing);
    const ProbeFacts facts = probe_of(dir / name, kDuration);
    EXPECT_TRUE(facts.end.succeeded());
    ASSERT_TRUE(facts.duration);
    EXPECT_NEAR(*facts.duration, 0.5, 0.1);

    const fs::path audio = dir / (std::string(name) + ".mp3");
    ffmpeg(Args{"-v", "error"}.input(dir / name).add({"-vn", "-acodec", "libmp3lame", "-y"}).file(audio));
    EXPECT_GT(fs::file_size(audio), 0u);
  }
  // A report written by ffprobe would appear as an ffprobe-* file in the working folder, so none
  // may be there.
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ffprobe-")) << entry.path();
  }
}

TEST(MediaProbe, NulInThePathIsRefused) {
  // probe_args turns the path down while building the list, before any process starts.
  auto args = probe_args(kDuration, std::string("clip\0.mp4", 9));
  ASSERT_FALSE(args);
  EXPECT_NE(args.error().message.find("NUL"), std::string::npos);
}

}  // namespace
}  // namespace corvane::media
