// The kept time ranges of a clip edit: their one canonical form, the compact JSON text the renderer
// reads, and the request lines the commands log about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

// Ranges with end > start, stably sorted by start, without near-duplicates (both bounds within 1 ms of
// the last range kept). Bounds are never changed and overlaps are not merged.
std::vector<ClipSegment> normalize_clip_segments(std::vector<ClipSegment> segments);

// [{"start":1.0,"end":3.0},...]: no white space, start before end, doubles as the JSON writer writes them.
// Fails for a bound that JSON cannot hold (not finite) rather than writing null.
Result<std::string> segment_json_text(const std::vector<ClipSegment>& segments);

// Seconds with exactly three decimals, as every clip-edit log line writes times.
std::string seconds3(double value);

// "[clip-edit] Native {what} 요청: ..." for the count and total, one line per range, then the JSON length.
void log_segment_request(std::string_view what, const std::vector<ClipSegment>& segments, std::size_t json_bytes);

}  // namespace corvane::clip_edit
