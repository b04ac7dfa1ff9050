/*
 * Gives the kept ranges one canonical order, writes them as the compact JSON text the renderer
 * reads, and logs what a request carries. The helpers share no state, and seconds3 formats every
 * time that log_segment_request writes.
 */
#include "clip_edit/segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/json.hpp"
#include "core/log.hpp"

namespace corvane::clip_edit {
namespace {

constexpr double kSameBound = 0.001;

bool near_duplicate(const ClipSegment& a, const ClipSegment& b) {
  return std::fabs(a.start - b.start) < kSameBound && std::fabs(a.end - b.end) < kSameBound;
}

}  // namespace

std::vector<ClipSegment> normalize_clip_segments(std::vector<ClipSegment> segments) {
  // The negated test also drops a range with a NaN bound, because every comparison with NaN is
  // false.
  std::erase_if(segments, [](const ClipSegment& s) { return !(s.end > s.start); });
  // The sort is stable, so ranges with equal starts keep their input order, and the earlier of two
  // near-duplicates is the one kept.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const ClipSegment& a, const ClipSegment& b) { return a.start < b.start; });
  std::vector<ClipSegment> kept;
  kept.reserve(segments.size());
  // For example, take [0,1], [0.0008,1.0008] and [0.0016,1.0016]. The second is dropped against
  // the first. The third is 0.0016 from the first, so it is kept.
  for (const ClipSegment& s : segments) {
    // Compared with the last range kept, not the input neighbour: a chain of small steps still adds up.
    if (!kept.empty() && near_duplicate(kept.back(), s)) continue;
    kept.push_back(s);
  }
  return kept;
}

Result<std::string> segment_json_text(const std::vector<ClipSegment>& segments) {
  // Written by hand: a generic JSON object would put "end" before "start".
  std::string out = "[";
  for (const ClipSegment& s : segments) {
    if (!std::isfinite(s.start) || !std::isfinite(s.end)) return fail("segment bound is not a finite number");
    // Anything past the opening bracket means a range was already written, so a comma goes before
    // every range but the first. No ranges give "[]".
    if (out.size() > 1) out += ',';
    out += "{\"start\":" + json::dump(Json(s.start)) + ",\"end\":" + json::dump(Json(s.end)) + "}";
  }
  out += ']';
  return out;
}

std::string seconds3(double value) {
  // printf's rounding of the exact binary value, as the log readers expect.
  char buffer[64];
  // snprintf returns the length it needed, without the NUL. A value near 1e70 needs about 75
  // characters, more than the buffer holds, so it takes the second pass. A negative answer is an
  // encoding error and gives an empty string.
  const int n = std::snprintf(buffer, sizeof buffer, "%.3f", value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string wide(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), "%.3f", value);
  wide.resize(static_cast<std::size_t>(n));
  return wide;
}

void log_segment_request(std::string_view what, const std::vector<ClipSegment>& segments, std::size_t json_bytes) {
  double total = 0;
  // Each range counts in full, so overlapping ranges make the total exceed the span they cover.
  for (const ClipSegment& s : segments) total += s.end - s.start;
  logf("[clip-edit] Native {} 요청: 구간 {}개, 합계 {}초", what, segments.size(), seconds3(total));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ClipSegment& s = segments[i];
    logf("  [{}] start={} end={} dur={}s", i, seconds3(s.start), seconds3(s.end), seconds3(s.end - s.start));
  }
  logf("[clip-edit] Native {} 요청: JSON 길이 {} bytes", what, json_bytes);
}

}  // namespace corvane::clip_edit
