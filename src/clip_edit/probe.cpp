#include "clip_edit/probe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "clip_edit/sidecar.hpp"
#include "config/own_folders.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"
#include "proc/child.hpp"

namespace corvane::clip_edit {
namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr const char* kProbeFailed = "ffprobe 프레임레이트 감지 실패";

// A decimal number filling the whole text: optional sign, digits, fraction, exponent, or the words for
// infinity and not-a-number. No hexadecimal and no white space inside.
std::optional<double> decimal(std::string_view text) {
  // from_chars takes a leading "-" but not "+".
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_frame_rate(std::string_view text) {
  if (!text::utf8_valid(text)) return std::nullopt;
  text = text::trim(text);
  if (text.empty() || text == "0/0" || text::ascii_iequals(text, "n/a")) return std::nullopt;
  std::optional<double> value;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto num = decimal(text::trim(text.substr(0, slash)));
    const auto den = decimal(text::trim(text.substr(slash + 1)));
    if (!num || !den || std::fabs(*den) < kMachineEpsilon) return std::nullopt;
    value = *num / *den;
  } else {
    value = decimal(text);
  }
  if (!value || !std::isfinite(*value) || *value < 1.0 || *value > 240.0) return std::nullopt;
  return std::round(*value * 1000.0) / 1000.0;
}

Result<double> probe_clip_edit_video_fps(const VideoPathArgs& args) {
  auto path = check_clip_source_path(args.path);
  if (!path) return std::move(path).error();
  auto ffprobe = proc::resolve_sidecar("ffprobe");
  if (!ffprobe) return fail(fmt::format("ffprobe를 찾을 수 없습니다: {}", ffprobe.error().message));
  // ffprobe reads the file opened here: one it could not have read (a FIFO, a folder, a file of the
  // program's own) fails the probe without it.
  auto source = config::open_page_file(*path);
  if (!source) return step_failure(kProbeFailed, source.error());
  media::ProbeRequest request;
  request.select_streams = "v:0";
  request.stream = {media::StreamEntry::avg_frame_rate, media::StreamEntry::r_frame_rate};
  auto facts = media::probe(*ffprobe, *source, *path, request);
  if (!facts) return fail(fmt::format("ffprobe 실행 실패: {}", facts.error().message));
  if (!facts->end.succeeded()) return fail(kProbeFailed);
  for (const std::string& line : facts->lines) {
    if (auto rate = parse_frame_rate(line)) return *rate;
  }
  return fail("영상 프레임레이트를 감지하지 못했습니다.");
}

}  // namespace corvane::clip_edit
