// The long-form subtitle preview command: one request at a time to the persistent worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/result.hpp"
#include "render/states.hpp"
#include "shell/command.hpp"

namespace corvane::render {

struct SubtitlePreviewArgs {
  std::string text;
  std::string font_preset;
  std::int64_t font_size = 0;
  std::int64_t margin_v = 0;
  std::optional<std::string> mode;

  using A = SubtitlePreviewArgs;
  static constexpr auto keys = std::tuple{shell::key("text", &A::text), shell::key("fontPreset", &A::font_preset),
                                          shell::key("fontSize", &A::font_size), shell::key("marginV", &A::margin_v),
                                          shell::key("mode", &A::mode)};
};

// The compact, sorted JSON of the request the worker is sent.
std::string subtitle_preview_request_json(const SubtitlePreviewArgs& args);

// Answers the worker's base64 PNG text unchanged, or the error text. Each attempt waits at most the
// state's answer_timeout.
Result<std::string> render_ai_longform_subtitle_preview(const SubtitlePreviewArgs& args,
                                                        AiLongformSubtitlePreviewWorkerState& state);

}  // namespace corvane::render
