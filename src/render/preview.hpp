// The long-form subtitle preview command: one request at a time to the persistent worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "render/states.hpp"

namespace corvane::render {

struct SubtitlePreviewArgs {
  std::string text;
  std::string font_preset;
  std::int64_t font_size = 0;
  std::int64_t margin_v = 0;
  std::optional<std::string> mode;
};

// How long one attempt waits for the worker's answer before the worker counts as failed.
inline constexpr std::chrono::milliseconds kPreviewAnswerTimeout{30'000};

// The compact, sorted JSON of the request the worker is sent.
std::string subtitle_preview_request_json(const SubtitlePreviewArgs& args);

// Answers the worker's base64 PNG text unchanged, or the error text.
Result<std::string> render_ai_longform_subtitle_preview(
    const SubtitlePreviewArgs& args, AiLongformSubtitlePreviewWorkerState& state,
    std::chrono::milliseconds answer_timeout = kPreviewAnswerTimeout);

}  // namespace corvane::render
