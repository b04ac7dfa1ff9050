// The persistent subtitle preview worker: start, stop, and stop on discard.
#include <fmt/format.h>

#include "render/states.hpp"

namespace corvane::render {

Result<proc::Spawned> spawn_subtitle_preview_worker() {
  auto program = proc::resolve_sidecar("media_bridge");
  if (!program) {
    return fail(fmt::format("media_bridge 사이드카를 찾을 수 없습니다: {}", program.error().message));
  }
  proc::SpawnRequest request;
  request.program = *program;
  request.args = {"--ai-longform-subtitle-preview-worker"};
  request.stdin_pipe = true;
  auto spawned = proc::spawn(request);
  if (!spawned) {
    return fail(fmt::format("롱폼 자막 미리보기 워커 실행 실패: {}", spawned.error().message));
  }
  return std::move(*spawned);
}

void stop_subtitle_preview_worker(AiLongformSubtitlePreviewWorkerState& state) {
  // The receiver goes first so that nothing queued from the old worker can be read as an answer.
  if (state.events) {
    state.events->close();
    state.events.reset();
  }
  if (state.child) {
    proc::ChildHandle child = std::move(*state.child);
    state.child.reset();
    (void)child.kill();
  }
}

AiLongformSubtitlePreviewWorkerState::~AiLongformSubtitlePreviewWorkerState() { stop_subtitle_preview_worker(*this); }

}  // namespace corvane::render
