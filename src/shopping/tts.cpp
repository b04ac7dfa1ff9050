#include "shopping/tts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "config/own_folders.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "media/args.hpp"
#include "net/http_client.hpp"
#include "platform/dialogs.hpp"
#include "platform/paths.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/walked_paths.hpp"
#include "proc/run.hpp"
#include "shopping/support.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOriginalName = "tts_original_audio.mp3";
constexpr std::uint64_t kMaxSourceBytes = 200ull << 20;

constexpr net::DownloadFailureTexts kSourceDownloadFailures{
    "TTS 원본 오디오 다운로드 실패: {}", "TTS 원본 오디오 다운로드 실패: HTTP {}", "TTS 원본 오디오 읽기 실패: {}",
    "TTS 원본 오디오가 비어 있습니다.",  "TTS 원본 오디오 저장 실패: {}",          "TTS 원본 오디오 저장 실패: {}",
};

// Calls into one folder share its source file name: each runs alone there, or one call's playback
// could be made from another call's speech.
class FolderLocks {
 public:
  std::shared_ptr<std::mutex> of(const std::string& key) {
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<std::mutex> lock = locks_[key].lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      locks_[key] = lock;
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

FolderLocks& folder_locks() {
  static auto* locks = new FolderLocks;  // never destroyed: a call may still run at exit
  return *locks;
}

// The folder as one key whatever way it was named (relative, through a link).
std::string folder_key(const platform::HeldFolder& folder) {
  std::string identity = folder.identity();
  if (!identity.empty()) return identity;
  std::error_code ec;
  return fs::absolute(folder.path(), ec).lexically_normal().native();
}

// The stored original as ffmpeg reads it: the staged copy opened before it is put in place, so that
// ffmpeg reads what was stored whatever is done to the name in the page's folder afterwards.
Result<platform::OpenedFile> keep_stored(platform::StagedFile staged, std::string_view failure) {
  auto stored = platform::open_file_for_reading(staged.path());
  if (!stored) return fail(fmt::format(fmt::runtime(failure), stored.error().message));
  if (auto published = staged.publish(); !published) {
    return fail(fmt::format(fmt::runtime(failure), published.error().message));
  }
  return std::move(*stored);
}

// A page-given URL: http(s) only, size-bounded, streamed to a staged file that replaces the source
// only when whole and not empty.
Result<platform::OpenedFile> download_source(const std::string& url, const platform::HeldFolder& folder) {
  net::HttpOptions options;
  options.connect_timeout = 30s;
  options.total_timeout = 30min;
  options.low_speed = net::HttpOptions::LowSpeed{1024, 60s};
  options.max_body_bytes = kMaxSourceBytes;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format(fmt::runtime(kSourceDownloadFailures.request), client.error().message));
  auto got = client->download_staged(url, folder, kOriginalName);
  if (!got) return net::download_error(kSourceDownloadFailures, got.error());
  return keep_stored(std::move(got->file), kSourceDownloadFailures.file_write);
}

// The local source's size text is the download's: one limit, one message, whichever way the audio comes.
Error too_large() {
  return fail(fmt::format("TTS 원본 오디오 읽기 실패: the body is larger than {} bytes", kMaxSourceBytes));
}

// The copy replaces the source whole or not at all, and stops one byte past the limit: a source that
// grows while it is copied is refused like one that was too large from the start.
Result<platform::OpenedFile> copy_whole(const platform::OpenedFile& source, const platform::HeldFolder& folder) {
  if (source.size > kMaxSourceBytes) return too_large();
  auto copy = platform::StagedFile::create(folder, kOriginalName, platform::FileAccess::shared);
  if (!copy) return fail(fmt::format("TTS 원본 오디오 복사 실패: {}", copy.error().message));
  auto copied = platform::copy_into(*copy, *source.stream, kMaxSourceBytes);
  if (!copied) return fail(fmt::format("TTS 원본 오디오 복사 실패: {}", copied.error().message));
  if (*copied > kMaxSourceBytes) return too_large();
  return keep_stored(std::move(*copy), "TTS 원본 오디오 복사 실패: {}");
}

Result<platform::OpenedFile> copy_source(const std::string& source, const platform::HeldFolder& folder) {
  auto opened = config::open_page_file(source);
  if (!opened) {
    // Only the text is chosen here, by what the path names: a file that is not there, or is no regular
    // file, is missing; one that is there and cannot be read (or is one of the program's own) is not.
    const std::string missing = fmt::format("TTS 원본 오디오 파일을 찾을 수 없습니다: {}", source);
    // A refusal was logged by the walk that made it: a second walk would only log it again.
    if (opened.error().refused) return with_cause(missing, opened.error());
    if (auto checked = platform::check_walked_path(source, fs::file_type::regular, missing, missing); !checked) {
      return std::move(checked).error();
    }
    return fail(fmt::format("TTS 원본 오디오 복사 실패: {}", opened.error().message));
  }
  // Generating again from the stored original (at another rate) needs no copy: copying a file onto
  // itself would empty it. ffmpeg then reads the file opened and checked here.
  if (platform::names_file(folder, std::string(kOriginalName), *opened->handle)) {
    if (opened->size > kMaxSourceBytes) return too_large();
    return std::move(*opened);
  }
  return copy_whole(*opened, folder);
}

}  // namespace

double settle_playback_rate(double requested) {
  const double snapped = std::isfinite(requested) ? std::round(requested * 10.0) / 10.0 : 1.0;
  return std::min(std::max(snapped, 0.5), 2.0);
}

Result<Json> generate_tts_playback(const TtsPlaybackArgs& args, const DownloadsDir& downloads_dir) {
  const std::string source(text::trim(args.source_url));
  if (source.empty()) return fail("TTS 오디오 URL이 비어 있습니다.");
  const double rate = settle_playback_rate(args.playback_rate);
  const std::string rate_text = fmt::format("{:.1f}", rate);

  std::string folder_text(text::trim(args.output_dir));
  if (folder_text.empty()) {
    auto downloads = downloads_dir();
    if (!downloads) return fail("TTS 배속 오디오를 저장할 폴더가 없습니다.");
    folder_text = std::move(*downloads);
  }
  if (folder_text.find('\0') != std::string::npos) {
    return fail(
        fmt::format("TTS 배속 오디오 폴더 생성 실패: {}", std::make_error_code(std::errc::invalid_argument).message()));
  }
  // Walked and held: the files below are made in this very folder, whatever is done to its path meanwhile.
  auto folder = platform::walk_to_folder(fs::path(folder_text), platform::MissingFolders::create);
  if (!folder) return fail(fmt::format("TTS 배속 오디오 폴더 생성 실패: {}", folder.error().message));

  std::shared_ptr<std::mutex> folder_lock = folder_locks().of(folder_key(*folder));
  std::lock_guard alone(*folder_lock);

  // Named in the answer as the page named the folder.
  const fs::path original = fs::path(folder_text) / kOriginalName;
  std::string rate_name = rate_text;
  std::replace(rate_name.begin(), rate_name.end(), '.', '_');
  const std::string playback_name = fmt::format("tts_playback_{}x.wav", rate_name);
  const fs::path playback = fs::path(folder_text) / playback_name;

  const bool remote = url::is_web_url(source);
  auto stored_original = remote ? download_source(source, *folder) : copy_source(source, *folder);
  if (!stored_original) return std::move(stored_original).error();
  // ffmpeg writes a staged file of this call's own, never by the final name: a link planted under that
  // name is replaced, not written through, and an earlier playback file survives a failed run.
  auto staged = platform::StagedFile::create(*folder, playback_name, platform::FileAccess::shared);
  if (!staged) return fail(fmt::format("TTS 배속 오디오 생성 실패: {}", staged.error().message));
  media::Args command{"-y"};
  command.input(*stored_original, platform::display_path(original))
      .add({"-filter:a", "atempo=" + rate_text, "-vn", "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"})
      .output(*staged);
  auto argv = command.list();
  if (!argv) return fail(fmt::format("TTS 배속 오디오 ffmpeg 실행 실패: {}", argv.error().message));
  auto ran = proc::run_sidecar("ffmpeg", std::move(*argv), command.handed());
  if (!ran) {
    return fail(ran.error().not_found ? fmt::format("ffmpeg sidecar를 찾을 수 없습니다: {}", ran.error().message)
                                      : fmt::format("TTS 배속 오디오 ffmpeg 실행 실패: {}", ran.error().message));
  }
  if (!ran->end.succeeded()) {
    return fail(ran->last_stderr ? fmt::format("TTS 배속 오디오 생성 실패: {}", *ran->last_stderr)
                                 : std::string("TTS 배속 오디오 생성 실패"));
  }
  // The staged file exists from the start: one that ffmpeg left empty was never written.
  if (staged->size().value_or(0) == 0) return fail("TTS 배속 오디오 파일이 생성되지 않았습니다.");
  if (auto published = staged->publish(); !published) {
    return fail(fmt::format("TTS 배속 오디오 생성 실패: {}", published.error().message));
  }
  return Json{{"original_path", platform::display_path(original)},
              {"playback_path", platform::display_path(playback)},
              {"rate", rate},
              {"success", true}};
}

Result<Json> generate_shopping_tts_playback_audio(const TtsPlaybackArgs& args) {
  return generate_tts_playback(args, [] { return platform::default_downloads_dir(); });
}

}  // namespace corvane::shopping
