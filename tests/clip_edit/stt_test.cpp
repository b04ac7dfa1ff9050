// Audio for speech-to-text: real ffmpeg on generated clips, files read as they are, and the size limit.
#include "clip_edit/stt.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clip_edit/support.hpp"
#include "support/process_state.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytes_read() {
  // Reads the kernel's per-process I/O counters; "rchar" counts bytes this process has asked for
  // through read-like calls, so a difference between two readings shows how much a call read in
  // between.
  const std::string io = test_support::read_proc_file("/proc/self/io");
  const auto at = io.find("rchar: ");
  // The offset 7 skips the text "rchar: ", and stoull stops at the newline after the number; a
  // missing field reads as 0.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Calls the command body directly, without the page's argument reading, and lists what each call
// leaves behind.
class Stt : public ClipEditTest {
 protected:
  Result<std::string> audio(const std::string& path) { return read_clip_edit_video_file_for_stt({path}); }
  // Resizing an empty file makes it sparse, so files of tens of megabytes cost no disk space and
  // no writing time.
  fs::path sparse(const char* name, std::uint64_t size) {
    const fs::path file = temp_ / name;
    write_file(file, "");
    fs::resize_file(file, size);
    return file;
  }
  // Leftover extraction files in the temp, runtime and cache folders; each test expects this list
  // to be empty after its calls.
  std::vector<fs::path> temp_audio() const {
    std::vector<fs::path> out;
    for (const auto& file : temp_files()) {
      if (file.filename().string().starts_with("clip_edit_stt_audio")) out.push_back(file);
    }
    return out;
  }
};

TEST_F(Stt, AVideosAudioComesBackAsMp3) {
  real_sidecar("ffmpeg");
  // Any letter case of a video extension is converted.
  const fs::path source = temp_ / "Clip.MP4";
  fs::copy_file(clip_with_audio(), source);
  // Goes through the page's path, with the path padded by spaces, so the reply is JSON text
  // holding a base64 string and the path must come back trimmed.
  const auto reply = call_as_page<&read_clip_edit_video_file_for_stt>(
      "read_clip_edit_video_file_for_stt", R"({"path":)" + json::dump(Json(" " + source.string() + " ")) + "}");
  ASSERT_TRUE(reply) << reply.error().message;
  auto mp3 = base64::decode(json::parse(*reply)->get<std::string>());
  ASSERT_TRUE(mp3);
  const fs::path out = root_ / "out.mp3";
  write_file(out, *mp3);

  // The real ffprobe checks the decoded bytes: an audio stream only, in the mp3 format.
  proc::SpawnRequest request;
  request.program = real_tool("ffprobe");
  request.args = {"-v",
                  "error",
                  "-show_entries",
                  "format=format_name,duration:stream=codec_type",
                  "-of",
                  "default=noprint_wrappers=1",
                  out.string()};
  auto facts = proc::run(request);
  ASSERT_TRUE(facts && facts->end.succeeded());
  std::string seen;
  for (const auto& line : facts->stdout_lines) seen += line + ";";
  EXPECT_NE(seen.find("codec_type=audio;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("codec_type=video"), std::string::npos) << seen;
  EXPECT_NE(seen.find("format_name=mp3;"), std::string::npos) << seen;
  const auto duration = std::stod(seen.substr(seen.find("duration=") + 9));
  // The source clip lasts one second.
  EXPECT_NEAR(duration, 1.0, 0.2);
  EXPECT_TRUE(temp_audio().empty());
}

// The clip has a video stream and no sound, so real ffmpeg finds nothing to extract.
TEST_F(Stt, AVideoWithoutSoundFailsAndLeavesNothing) {
  real_sidecar("ffmpeg");
  auto answer = audio(clip_without_audio().string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "오디오 추출 실패");
  EXPECT_TRUE(temp_audio().empty());
}

// The scripted tool writes a sparse 30,000,000-byte output; the message shows 28MB because
// 30,000,000 / 1,048,576 is about 28.6, rounded down.
TEST_F(Stt, ExtractedAudioOverTheLimit) {
  // ffmpeg's output path is its last argument, after "file:".
  script_sidecar("ffmpeg", "for a; do last=$a; done; truncate -s 30000000 \"${last#file:}\"");
  const fs::path source = temp_ / "long.webm";
  write_file(source, "video");
  auto answer = audio(source.string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "추출된 오디오가 25MB를 초과합니다 (28MB). 영상 길이를 줄이거나 오디오 파일을 사용하세요.");
  EXPECT_TRUE(temp_audio().empty());

  // A tool that exits successfully without writing any output still fails the extraction.
  script_sidecar("ffmpeg", "exit 0");
  EXPECT_EQ(audio(source.string()).error().message, "오디오 추출 실패");
  // With no tool in the sidecar folder, the error names the tool that could not be found.
  fs::remove(sidecars_ / "ffmpeg");
  EXPECT_TRUE(audio(source.string()).error().message.starts_with("ffmpeg를 찾을 수 없습니다: "));
  EXPECT_TRUE(temp_audio().empty());
}

TEST_F(Stt, OtherFilesAreReadAsTheyAreWithinTheLimit) {
  const fs::path voice = temp_ / "voice.wav";
  // The bytes include a NUL and 0xff, so the test shows binary content is returned unchanged.
  write_file(voice, std::string("RIFF\0\xff wave", 11));
  const fs::path dotted = temp_ / ".mp4";  // no extension: read, not converted
  write_file(dotted, "dot");
  EXPECT_EQ(*audio(voice.string()), base64::encode(std::string("RIFF\0\xff wave", 11)));
  EXPECT_EQ(*audio(dotted.string()), base64::encode("dot"));

  // A file of exactly kSttLimitBytes passes and one byte more is refused, so the limit is
  // inclusive.
  const fs::path at_limit = sparse("at_limit.bin", kSttLimitBytes);
  const fs::path over = sparse("over.bin", kSttLimitBytes + 1);
  const fs::path large = sparse("large.mov.bin", 30'000'000);
  auto accepted = audio(at_limit.string());
  ASSERT_TRUE(accepted);
  // Base64 turns every three bytes into four characters, rounding up, so this is the length for a
  // file of kSttLimitBytes bytes.
  EXPECT_EQ(accepted->size(), 34'952'536u);
  EXPECT_EQ(audio(over.string()).error().message, "파일이 25MB를 초과합니다 (Whisper 제한). 현재 25MB.");

  // A file over the limit is refused from its size alone, without reading it.
  const std::uint64_t before = bytes_read();
  EXPECT_EQ(audio(large.string()).error().message, "파일이 25MB를 초과합니다 (Whisper 제한). 현재 28MB.");
  // The whole 30,000,000-byte file would far exceed this bound, so staying below it shows the
  // refusal came from the size alone.
  EXPECT_LT(bytes_read() - before, 1'000'000u);

  // A FIFO or a device is refused at once instead of stalling or flooding the call.
  const fs::path fifo = temp_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(audio(fifo.string()).error().message, "파일 읽기 실패: not a regular file");
  // A character device such as /dev/zero never ends, so it is refused for the same reason as the
  // FIFO.
  EXPECT_EQ(audio("/dev/zero").error().message, "파일 읽기 실패: not a regular file");
  // A directory fails while it is being read, so its message carries the system's error text
  // instead.
  EXPECT_EQ(audio(temp_.string()).error().message, "파일 읽기 실패: Is a directory");
}

}  // namespace
}  // namespace corvane::clip_edit
