// Render jobs: one renderer at a time, its progress streamed to the page as `rendering-progress` events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"
#include "core/result.hpp"
#include "proc/child.hpp"
#include "proc/handed_paths.hpp"
#include "render/records.hpp"
#include "render/states.hpp"
#include "shell/events.hpp"

namespace corvane::render {

inline constexpr std::string_view kProgressEventName = "rendering-progress";

struct ProgressEvent {
  std::string type;
  double value = 0;
  std::optional<std::string> message;

  static constexpr std::string_view record_name = "ProgressEvent";
  static constexpr auto fields =
      std::tuple{json::field("type", &ProgressEvent::type), json::field("value", &ProgressEvent::value),
                 json::field("message", &ProgressEvent::message)};
};
// {"type":…,"value":<float>,"message":<text or null>} in that key order.
std::string progress_event_json(const ProgressEvent& event);

// The web application's origin without trailing "/".
std::string api_base_url();

// The names the renderer is given for the page's output folder and clip-edit source (proc::HandedPaths);
// an empty one leaves the page's text.
struct RendererPaths {
  std::string output_dir;
  std::string clip_source;
};

// Everything a launch derives from the request before it spawns: the settings object, the renderer's
// arguments and the launch's log lines up to the production-mode line, in writing order. The log lines
// name the page's paths whatever the renderer is given.
struct RenderInvocation {
  std::string settings_json;
  std::vector<std::string> args;
  std::vector<std::string> log_lines;
};
RenderInvocation build_render_invocation(const StartRenderingPayload& payload, std::string_view api_base_url,
                                         const RendererPaths& given = {});

// Commands. `events` must outlive the job's watcher (the shell's sink lives as long as the program).
Status start_rendering(const StartRenderingArgs& args, RenderingState& state, shell::EventSink& events);
std::optional<std::string> get_rendering_status(RenderingState& state);
Status cancel_rendering(RenderingState& state);

// Follows one renderer until it ends. Sends events and clears the state only while `launch` is still the
// state's latest launch. What the renderer was handed stays held until then, and what it says reaches the
// page and the log in the user's terms.
void watch_renderer_output(shell::EventSink& events, RenderingState& state, std::string job_id, std::uint64_t launch,
                           proc::EventReceiver receiver, std::shared_ptr<const proc::HandedPaths> handed = {});

}  // namespace corvane::render
