#include "clip_edit/refine.hpp"

#include "clip_edit/segments.hpp"
#include "clip_edit/sidecar.hpp"

namespace corvane::clip_edit {

Result<std::string> refine_clip_edit_timestamps(const SegmentsArgs& args) {
  auto path = check_clip_source_path(args.path);
  if (!path) return std::move(path).error();
  const auto segments = normalize_clip_segments(args.segments);
  if (segments.empty()) return fail("보정할 구간이 없습니다.");
  auto segments_json = segment_json_text(segments);
  if (!segments_json) return std::move(segments_json).error();

  // The marker takes the place of an output file: the renderer answers with the ranges only.
  auto child = start_media_bridge({"--clip-edit-preview", encode_sidecar_arg(*path), encode_sidecar_arg(*segments_json),
                                   encode_sidecar_arg("__segments_only__")},
                                  "클립 편집 타임스탬프 보정 실행 실패: {}");
  if (!child) return std::move(child).error();
  auto lines = collect_sidecar_stdout(*child, false);
  if (!lines) return fail("타임스탬프 VAD 보정 실패");
  std::string answer = collected_text(*lines);
  if (answer.empty()) return fail("타임스탬프 보정 출력이 비어 있습니다.");
  return answer;
}

}  // namespace corvane::clip_edit
