#include "clip_edit/refine.hpp"

#include "clip_edit/sidecar.hpp"

namespace corvane::clip_edit {

Result<std::string> refine_clip_edit_timestamps(const SegmentsArgs& args) {
  auto input = renderer_input(args.path, args.segments, "보정할 구간이 없습니다.");
  if (!input) return std::move(input).error();
  // The marker takes the place of an output file: the renderer answers with the ranges only.
  auto answer = renderer_answer("--clip-edit-preview", input->path,
                                {encode_sidecar_arg(input->segments_json), encode_sidecar_arg("__segments_only__")},
                                false, "클립 편집 타임스탬프 보정 실행 실패: {}", "타임스탬프 VAD 보정 실패");
  if (answer && answer->empty()) return fail("타임스탬프 보정 출력이 비어 있습니다.");
  return answer;
}

}  // namespace corvane::clip_edit
