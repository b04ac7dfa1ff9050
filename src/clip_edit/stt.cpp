#include "clip_edit/stt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "clip_edit/sidecar.hpp"
#include "config/own_folders.hpp"
#include "core/base64.hpp"
#include "media/args.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/unicode.hpp"
#include "platform/work_folders.hpp"
#include "proc/run.hpp"

namespace corvane::clip_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::array kVideoExtensions{"mp4", "mov", "avi", "mkv", "m4v", "webm"};
constexpr const char* kExtractFailed = "오디오 추출 실패";
constexpr const char* kAudioName = "clip_edit_stt_audio.mp3";

bool is_video(const std::string& path) {
  // A name that only begins with a dot (".mp4") has no extension.
  const std::string dotted = fs::path(path).extension().string();
  if (dotted.size() < 2) return false;
  const std::string extension = platform::to_lower_unicode(std::string_view(dotted).substr(1));
  for (const char* video : kVideoExtensions) {
    if (extension == video) return true;
  }
  return false;
}

struct LimitedRead {
  std::uint64_t size = 0;            // the file's size, however large
  std::optional<std::string> bytes;  // its content; absent when it is over the limit
};

// A regular file's content within the limit. The size is judged before anything is read and no read goes
// past one byte over the limit, so a huge file costs nothing; a FIFO or a device is refused at once.
Result<LimitedRead> read_within_limit(Result<platform::OpenedFile> opened) {
  if (!opened) return std::move(opened).error();
  LimitedRead out{opened->size, std::nullopt};
  if (out.size > kSttLimitBytes) return out;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(out.size));
  std::array<char, 64 * 1024> buffer;
  // The file may grow while it is read: one byte past the limit is enough to know it no longer fits.
  while (bytes.size() <= kSttLimitBytes) {
    const auto want =
        static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), kSttLimitBytes + 1 - bytes.size()));
    opened->stream->read(buffer.data(), want);
    const std::streamsize got = opened->stream->gcount();
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    if (got < want) break;
  }
  if (opened->stream->bad()) return fail(std::make_error_code(std::errc::io_error).message());
  out.size = bytes.size();
  if (out.size <= kSttLimitBytes) out.bytes = std::move(bytes);
  return out;
}

Result<std::string> read_directly(const std::string& path) {
  auto read = read_within_limit(config::open_page_file(path));
  if (!read) return fail(fmt::format("파일 읽기 실패: {}", read.error().message));
  if (!read->bytes) {
    return fail(fmt::format("파일이 25MB를 초과합니다 (Whisper 제한). 현재 {}MB.", read->size / kMegabyte));
  }
  return base64::encode(*read->bytes);
}

Result<std::string> extract_audio(const std::string& path) {
  auto ffmpeg = proc::resolve_sidecar("ffmpeg");
  if (!ffmpeg) return fail(fmt::format("ffmpeg를 찾을 수 없습니다: {}", ffmpeg.error().message));
  // ffmpeg reads the file opened here: one it could not have read (a FIFO, a folder, a file of the
  // program's own) gives no audio, without it.
  auto source = config::open_page_file(path);
  if (!source) return step_failure(kExtractFailed, source.error());
  // A staged file of this call's own beside the audio file's place in the working folder, never put
  // there: it is read and removed when the call ends, however it ends, so overlapping calls never share
  // one and no failed extraction leaves audio for a later call to pick up.
  auto work = platform::work_folder();
  if (!work) return fail(fmt::format("ffmpeg 실행 실패: {}", work.error().message));
  auto audio = platform::StagedFile::create(*work / kAudioName, platform::FileAccess::user_only);
  if (!audio) return fail(fmt::format("ffmpeg 실행 실패: {}", audio.error().message));
  media::Args args;
  args.input(*source, path).add({"-vn", "-acodec", "libmp3lame", "-ab", "128k", "-y"}).output(*audio);
  auto argv = args.list();
  if (!argv) return fail(fmt::format("ffmpeg 실행 실패: {}", argv.error().message));
  proc::SpawnRequest request;
  request.program = std::move(*ffmpeg);
  request.args = std::move(*argv);
  request.handed = args.handed();
  proc::RunOptions drain;
  drain.keep_stdout = 0;
  drain.keep_stderr = 0;
  auto ran = proc::run(request, drain);
  if (!ran) return fail(fmt::format("ffmpeg 실행 실패: {}", ran.error().message));
  // Only a finished extraction counts: a failed one may have left nothing, or a cut-off file.
  if (!ran->end.succeeded()) return fail(kExtractFailed);

  auto read = read_within_limit(platform::open_file_for_reading(audio->path()));
  if (!read) return fail(fmt::format("추출된 오디오 읽기 실패: {}", read.error().message));
  if (read->size == 0) return fail(kExtractFailed);
  if (!read->bytes) {
    return fail(fmt::format("추출된 오디오가 25MB를 초과합니다 ({}MB). 영상 길이를 줄이거나 오디오 파일을 사용하세요.",
                            read->size / kMegabyte));
  }
  return base64::encode(*read->bytes);
}

}  // namespace

Result<std::string> read_clip_edit_video_file_for_stt(const VideoPathArgs& args) {
  auto path = check_clip_source_path(args.path);
  if (!path) return std::move(path).error();
  return is_video(*path) ? extract_audio(*path) : read_directly(*path);
}

}  // namespace corvane::clip_edit
