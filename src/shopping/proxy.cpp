/*
 * Builds a smaller H.264/AAC copy of a local video that fits a byte budget.
 * build_shopping_video_proxy checks the path, opens the source once, and prunes proxies older than
 * a day. It then reserves a stamped file, probes the duration and plans a bitrate from budget and
 * duration before running ffmpeg. An output over budget is encoded once more at 70% of the rate,
 * and only an output within budget is published. remove_leftover_shopping_files is a separate
 * start-up sweep of staged files.
 */
#include "shopping/proxy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "config/own_folders.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "media/args.hpp"
#include "media/probe.hpp"
#include "media/workspace.hpp"
#include "platform/dialogs.hpp"
#include "platform/paths.hpp"
#include "platform/staged_files.hpp"
#include "platform/staged_leftovers.hpp"
#include "platform/work_folders.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"
#include "shopping/support.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;

namespace {

// Planning never uses a budget above this, even when max_bytes is larger; the finished file is
// still checked against the real budget.
constexpr std::uint64_t kPlanningCap = 188'743'680;
// Taken off the planned total rate to give the video rate; the encode itself sets the audio to
// 96k.
constexpr std::uint64_t kAudioAllowanceKbps = 128;
constexpr std::uint64_t kLowestKbps = 180;
constexpr std::uint64_t kHighestKbps = 3'000;
constexpr std::uint64_t kUnknownDurationKbps = 2'500;
// A retry happens only while the rate is above this and fewer than kAttempts encodes have run, so
// there are at most two encodes.
constexpr std::uint64_t kRetryAboveKbps = 220;
constexpr int kAttempts = 2;

// The shortest text that reads back as the same number, whole values with ".0".
std::string seconds_text(double seconds) {
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string out(buffer, written.ptr);
  // 'e' covers exponent forms such as 1e+22 and 'n' covers inf and nan; none of them gets the
  // suffix, while 12 becomes "12.0".
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// Only for log lines: 12.5 logs as Some(12.5), an unknown duration as None.
std::string optional_seconds(std::optional<double> seconds) {
  return seconds ? fmt::format("Some({})", seconds_text(*seconds)) : std::string("None");
}

std::optional<double> probe_duration(const platform::OpenedFile& source, const std::string& source_path,
                                     std::chrono::milliseconds limit) {
  auto ffprobe = proc::resolve_sidecar("ffprobe");
  // A missing ffprobe, a failed probe or one killed at the limit all leave the duration unknown,
  // and plan_bitrate_kbps then falls back to 2500 kbit/s.
  if (!ffprobe) return std::nullopt;
  const media::ProbeRequest request{std::nullopt, {}, {media::FormatEntry::duration}};
  auto facts = media::probe(*ffprobe, source, source_path, request, limit);
  if (!facts || facts->end.timed_out) return std::nullopt;
  return duration_from_lines(facts->lines);
}

void prune_old_proxies(const fs::path& folder) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  // A folder that cannot be read further ends the pruning, never the preparation.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    // Only names of the proxy pattern count. symlink_status does not follow a link, so only a
    // regular file itself is removed. An error on one entry skips just that entry.
    if (!is_proxy_file_name(entry.path().filename().native())) continue;
    std::error_code item;
    if (!fs::is_regular_file(entry.symlink_status(item)) || item) continue;
    const auto written = fs::last_write_time(entry.path(), item);
    if (item || now - written < kProxyLifetime) continue;
    fs::remove(entry.path(), item);
  }
}

Result<media::Workspace> open_proxy_folder(const ProxyOptions& options) {
  // An empty parent_dir uses the cached location; any other parent gets the proxy folder made
  // inside it.
  return options.parent_dir.empty() ? media::Workspace::cached(kProxyFolder)
                                    : media::Workspace::open(options.parent_dir, kProxyFolder);
}

// One encode into `proxy`. The error is the text of the failure, already logged.
Status encode(const platform::OpenedFile& source, const std::string& source_path, const fs::path& proxy,
              std::uint32_t height, std::uint64_t kbps, int attempt) {
  const std::string rate = fmt::format("{}k", kbps);
  media::Args command{"-y"};
  // Shrinks only when the input is taller than the target; width -2 keeps the aspect with an even
  // width. At 720, a 1080-line source becomes 720 lines and a 480-line source keeps its size.
  command.input(source, source_path)
      .add({"-vf", fmt::format("scale='if(gt(ih,{0}),-2,iw)':'if(gt(ih,{0}),{0},ih)',format=yuv420p", height), "-c:v",
            "libx264", "-preset", "veryfast", "-b:v", rate, "-maxrate", rate, "-bufsize"})
      .add(fmt::format("{}k", 2 * kbps))
      .add({"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-movflags", "+faststart"})
      .file(proxy);
  auto args = command.list();
  std::string error;
  if (!args) {
    error = fmt::format("shopping video proxy ffmpeg failed to start: {}", args.error().message);
  } else if (auto ran = proc::run_sidecar("ffmpeg", std::move(*args), command.handed()); !ran) {
    // A sidecar that cannot be found gets its own text; any other launch failure reads as failing
    // to start.
    error = ran.error().not_found ? fmt::format("ffmpeg sidecar not found: {}", ran.error().message)
                                  : fmt::format("shopping video proxy ffmpeg failed to start: {}", ran.error().message);
  } else if (!ran->end.succeeded()) {
    error = "shopping video proxy ffmpeg failed";
    if (ran->last_stderr) error += ": " + *ran->last_stderr;
  } else {
    return {};
  }
  // Attempts are logged from 1, so the retry logs attempt=2.
  logf("{} ffmpeg failed attempt={} error={}", kAnalyzeLog, attempt + 1, log_value(error, LOG_TEXT_MAX_BYTES));
  return fail(std::move(error));
}

}  // namespace

std::uint32_t settle_target_height(std::optional<std::uint32_t> target_height) {
  const std::uint32_t clamped = std::clamp(target_height.value_or(kHighestHeight), kLowestHeight, kHighestHeight);
  // Clamped first, then the low bit is cleared: 481 gives 480, 5000 gives 720, 100 gives 360.
  return clamped & ~1u;
}

std::uint64_t plan_bitrate_kbps(std::uint64_t max_bytes, std::optional<double> duration_seconds) {
  // The negated test also catches NaN, so an absent, NaN or one-second-or-shorter duration gets
  // the fixed rate.
  if (!duration_seconds || !(*duration_seconds > 1.0)) return kUnknownDurationKbps;
  // Worked example: the default 209,715,200 budget is capped to 188,743,680 bytes. Over 1000 s
  // that is 188,743,680 × 8 / 1000 / 1000 = 1509.9, floored to 1509, less 128 gives 1381 kbit/s.
  // Over 60 s the result is 25,037 kbit/s, clamped to 3000.
  const double planned =
      std::floor(static_cast<double>(std::min(max_bytes, kPlanningCap)) * 8.0 / *duration_seconds / 1000.0);
  // Saturating, as a float-to-integer conversion should be.
  std::uint64_t kbps = 0;
  // 2^64 and above saturate; negative or NaN values stay 0.
  if (planned >= 18446744073709551616.0)
    kbps = std::numeric_limits<std::uint64_t>::max();
  else if (planned > 0)
    kbps = static_cast<std::uint64_t>(planned);
  // Rates at or below the audio allowance go to 0 rather than wrapping, and the clamp then lifts
  // them to 180.
  kbps = kbps > kAudioAllowanceKbps ? kbps - kAudioAllowanceKbps : 0;
  return std::clamp(kbps, kLowestKbps, kHighestKbps);
}

std::optional<double> duration_from_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    double value = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Lines that are not wholly a number, such as N/A, are skipped.
    if (error != std::errc() || end != line.data() + line.size()) continue;
    if (std::isfinite(value) && value > 0) return value;
    // The first numeric line decides even when it is unusable: ["0", "12.5"] gives no duration,
    // while ["N/A", "12.5"] gives 12.5.
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_proxy_file_name(std::string_view name) {
  constexpr std::string_view head = "shopping-gemini-720p-";
  constexpr std::string_view tail = ".mp4";
  // The strict size test demands at least one character between head and tail.
  // "shopping-gemini-720p-.mp4" is refused, "shopping-gemini-720p-17.mp4" is accepted and
  // "shopping-gemini-720p-1a.mp4" fails the digit check.
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t remove_leftover_shopping_files() {
  std::size_t removed = 0;
  // Either parent location may be absent; each one present is swept in its proxy folder, then the
  // Downloads folder itself is swept.
  for (const auto& parent : {platform::cache_folder_location(), platform::runtime_work_folder_location()}) {
    if (parent) removed += platform::remove_staged_files_by_name(*parent / std::string(kProxyFolder));
  }
  if (auto downloads = platform::default_downloads_dir()) removed += platform::remove_staged_files_by_name(*downloads);
  return removed;
}

Result<PreparedShoppingVideo> build_shopping_video_proxy(std::string_view path,
                                                         std::optional<std::uint32_t> target_height,
                                                         std::optional<std::uint64_t> max_bytes,
                                                         const ProxyOptions& options) {
  auto source = checked_video_path(path);
  if (!source) return std::move(source).error();
  // The probe and the encodes are handed the file opened here: a name changed meanwhile (to a FIFO, say)
  // can neither hold them nor bring another file in.
  auto opened = config::open_page_file(*source);
  if (!opened) return fail(fmt::format("영상 파일 정보 확인 실패: {}", opened.error().message));
  const std::uint64_t original_size = opened->size;
  // An empty source is refused before any folder is made or any sidecar runs.
  if (original_size == 0) return fail("영상 파일이 비어 있습니다.");

  const std::uint32_t height = settle_target_height(target_height);
  const std::uint64_t budget = max_bytes.value_or(kDefaultMaxBytes);
  logf("{} prepare start originalSize={} targetHeight={} maxBytes={}", kAnalyzeLog, original_size, height, budget);

  auto folder = open_proxy_folder(options);
  if (!folder) return fail(fmt::format("분석용 영상 임시 폴더 생성 실패: {}", folder.error().message));
  // Pruning runs on every preparation, before this preparation's own file is reserved.
  prune_old_proxies(folder->path());
  // Several slots of one job are prepared at once: each proxy gets a name no other preparation holds. The
  // file goes away unless it is handed out: failed and over-budget outputs would otherwise pile up.
  auto reserved =
      folder->create_stamped([](std::uint64_t stamp) { return fmt::format("shopping-gemini-720p-{}.mp4", stamp); });
  if (!reserved) return fail(fmt::format("분석용 영상 임시 폴더 생성 실패: {}", reserved.error().message));
  platform::StagedFile& proxy = reserved->file;

  // The probe reads the same opened source as the encodes.
  const std::optional<double> duration = probe_duration(*opened, *source, options.probe_limit);
  std::uint64_t kbps = plan_bitrate_kbps(budget, duration);

  for (int attempt = 0;; ++attempt) {
    logf("{} ffmpeg start attempt={} durationSeconds={} bitrateKbps={}", kAnalyzeLog, attempt + 1,
         optional_seconds(duration), kbps);
    // An encode failure was already logged inside encode and ends the preparation without a retry.
    if (auto encoded = encode(*opened, *source, proxy.path(), height, kbps, attempt); !encoded) {
      return std::move(encoded).error();
    }
    std::error_code ec;
    const std::uint64_t size = fs::file_size(proxy.path(), ec);
    if (ec) return fail(fmt::format("분석용 영상 파일 확인 실패: {}", ec.message()));
    logf("{} ffmpeg complete attempt={} proxySize={} maxBytes={}", kAnalyzeLog, attempt + 1, size, budget);
    // A zero-byte output fails outright instead of counting as within budget.
    if (size == 0) return fail("분석용 영상 파일이 비어 있습니다.");
    // A budget of 0 plans 180 kbit/s, and every non-empty output then fails this test.
    if (size <= budget) {
      // Only publishing keeps the file; every return before this one leaves the reserved file to
      // go away.
      if (auto kept = proxy.publish(); !kept)
        return fail(fmt::format("분석용 영상 파일 확인 실패: {}", kept.error().message));
      return PreparedShoppingVideo{*source,
                                   platform::display_path(proxy.target()),
                                   platform::display_path(proxy.target().filename()),
                                   size,
                                   original_size,
                                   true,
                                   duration};
    }
    // Example: 1381 kbit/s over budget becomes 1381 × 70 / 100 = 966; 250 would become 175 and is
    // lifted to 180. A first rate of 220 or less gets no retry.
    if (attempt + 1 < kAttempts && kbps > kRetryAboveKbps) {
      kbps = std::max<std::uint64_t>(kbps * 70 / 100, kLowestKbps);
      continue;
    }
    // The size is shown in whole mebibytes, rounded down: 220,000,000 bytes shows as 209.
    return fail(fmt::format("분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 {}MB.", size >> 20));
  }
}

Result<PreparedShoppingVideo> prepare_shopping_video_for_gemini(const PrepareVideoArgs& args) {
  // The page command always uses the default options: cache folder and a 60-second probe limit.
  return build_shopping_video_proxy(args.path, args.target_height, args.max_bytes);
}

}  // namespace corvane::shopping
