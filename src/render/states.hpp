// The two managed states of render jobs and the subtitle preview worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "proc/child.hpp"

namespace corvane::render {

struct RenderingState {
  std::mutex mutex;
  std::optional<std::string> current_job_id;
  std::optional<proc::ChildHandle> child;
  // Launches and cancels hold this for their whole run, so that no launch can slip in between the two
  // short sections of another. Never taken while `mutex` is held.
  std::mutex launch_mutex;
  // Bumped (under `mutex`) by every launch; a watcher whose launch is no longer the latest stays silent
  // and leaves the fields of the newer job alone.
  std::uint64_t launch = 0;
};

// How long one attempt waits for the worker's answer before the worker counts as failed.
inline constexpr std::chrono::milliseconds kPreviewAnswerTimeout{30'000};

struct AiLongformSubtitlePreviewWorkerState {
  std::mutex mutex;
  std::optional<proc::ChildHandle> child;
  std::optional<proc::EventReceiver> events;
  std::chrono::milliseconds answer_timeout = kPreviewAnswerTimeout;  // read and set under `mutex`
  ~AiLongformSubtitlePreviewWorkerState();                           // stops the worker
};

// `media_bridge --ai-longform-subtitle-preview-worker`, stdin as a pipe; answers right after the spawn.
Result<proc::Spawned> spawn_subtitle_preview_worker();
// Closes the receiver first (queued events dropped), then kills the child; both end up absent.
// The caller holds the state's mutex.
void stop_subtitle_preview_worker(AiLongformSubtitlePreviewWorkerState& state);

}  // namespace corvane::render
