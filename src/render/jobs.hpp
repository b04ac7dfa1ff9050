// Render jobs: one renderer at a time, its progress streamed to the page as `rendering-progress` events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"
#include "core/json.hpp"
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

// What a launch derives from the request alone, before the renderer is handed its paths: the launch's
// log lines up to the production-mode line, in writing order (they name the page's paths whatever the
// renderer is given), and the settings and arguments without those paths.
struct RenderPlan {
  std::vector<std::string> log_lines;
  Json settings = Json::object();  // all but the clip-edit source
  std::string flag;                // the pipeline's, empty for none
  std::string job_id;
  std::string api_base_url;
  // The page's paths that the renderer is handed; empty for none (the source only for a clip-edit job).
  std::string output_dir;
  std::string clip_source;
};
RenderPlan plan_render(const StartRenderingPayload& payload, std::string_view api_base_url);

// The names the renderer is given for the plan's output folder and clip-edit source (proc::HandedPaths);
// an empty one leaves the page's text.
struct RendererPaths {
  std::string output_dir;
  std::string clip_source;
};

// The settings text and the renderer's arguments, with the names it is given for the paths.
struct RenderInvocation {
  std::string settings_json;
  std::vector<std::string> args;
};
RenderInvocation build_render_invocation(RenderPlan plan, const RendererPaths& given = {});

// Commands. `events` must outlive the job's watcher (the shell's sink lives as long as the program).
Status start_rendering(const StartRenderingArgs& args, RenderingState& state, shell::EventSink& events);
std::optional<std::string> get_rendering_status(RenderingState& state);
Status cancel_rendering(RenderingState& state);

// Follows one renderer until it ends. Sends events and clears the state only while `launch` is still the
// state's latest launch. What the renderer was handed stays held until then, and what it says reaches the
// page and the log in the user's terms. The video its result names is believed only where it was to be
// made (proc::HandedPaths::made_file); any other ends the job with the render failure's message and why.
void watch_renderer_output(shell::EventSink& events, RenderingState& state, std::string job_id, std::uint64_t launch,
                           proc::EventReceiver receiver, std::shared_ptr<const proc::HandedPaths> handed = {});

}  // namespace corvane::render
