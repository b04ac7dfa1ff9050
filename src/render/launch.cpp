// Launch, status and cancel of the one render job.
#include <fmt/format.h>

#include <memory>

#include "config/build_config.hpp"
#include "config/own_folders.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "render/jobs.hpp"

namespace corvane::render {

namespace {

// Both an absent value and an all-blank value come back absent; otherwise the trimmed copy comes
// back, so " a.mp4 " gives "a.mp4".
std::optional<std::string> trimmed_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// True only when the value is present and, trimmed and lowered in ASCII, equals `word`. For
// example, " GPU " matches "gpu".
bool normalised_equals(const std::optional<std::string>& value, std::string_view word) {
  return value && text::ascii_lower(text::trim(*value)) == word;
}

// The plan's output folder (made when missing) and clip-edit source, walked and held in `handed`, by the
// names the renderer is given for them.
Result<RendererPaths> hand_renderer_paths(const RenderPlan& plan, proc::HandedPaths& handed) {
  // A field stays empty when the plan has no such path. build_render_invocation then falls back to
  // the plan's own path, or leaves that argument out.
  RendererPaths given;
  if (!plan.output_dir.empty()) {
    auto folder = handed.folder(plan.output_dir, platform::MissingFolders::create);
    // The first failing step ends the call, so a folder failure means the clip source is never
    // handed.
    if (!folder) return std::move(folder).error();
    given.output_dir = std::move(folder->given);
  }
  if (!plan.clip_source.empty()) {
    auto source = handed.file(plan.clip_source, config::open_page_file);
    if (!source) return std::move(source).error();
    given.clip_source = std::move(*source);
  }
  return given;
}

}  // namespace

// All trailing slashes are stripped, so "origin/" and "origin//" both become "origin".
std::string api_base_url() {
  std::string_view origin = config::build_config().web_origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

// Builds the mode flags, the settings JSON, the log lines and the one renderer flag from the
// payload. Paths are kept as given here; hand_renderer_paths maps them to the renderer's names
// later.
RenderPlan plan_render(const StartRenderingPayload& p, std::string_view api_base) {
  const bool shortform = p.is_shortform.value_or(false);
  const bool instatoon = p.is_instatoon.value_or(false);
  const bool shopping_mix = p.is_shopping_overseas_shorts_mix.value_or(false);
  const bool ai_infl = p.is_ai_infl_shortform.value_or(false);
  const bool clip_shortform = p.is_clip_edit_shortform.value_or(false);
  const bool longform_clip = p.is_longform_clip_edit.value_or(false);

  const bool clip_edit = clip_shortform || longform_clip;
  // Any of these six flags selects the 9:16 pipeline, so the clip-edit modes count as vertical
  // even without is_shortform.
  const bool vertical = shortform || instatoon || shopping_mix || ai_infl || clip_shortform || longform_clip;
  // Only a plain instatoon job skips the subtitle settings below. Instatoon combined with ai_infl
  // still sends them.
  const bool plain_instatoon = instatoon && !shopping_mix && !ai_infl && !clip_edit;
  // Clip edit always trims, whatever trim_scene_gaps says.
  const bool trim = clip_edit || p.trim_scene_gaps.value_or(false);
  const bool auto_edit = p.auto_edit.value_or(false);
  const double zoom = p.ken_burns_zoom ? *p.ken_burns_zoom : (longform_clip ? 1.0 : 1.05);
  // Any other device text, or none, becomes "cpu".
  const std::string device = normalised_equals(p.render_device, "gpu") ? "gpu" : "cpu";
  const std::string phase3 =
      longform_clip || normalised_equals(p.phase3_render_mode, "timeline_onepass") ? "timeline_onepass" : "scene_files";

  RenderPlan out;
  out.output_dir = p.output_dir.value_or(std::string());
  auto& log = out.log_lines;
  log.push_back(fmt::format("[Native] 📡 API Base URL: {}", api_base));
  log.push_back(fmt::format("[Native] 🔍 Ken Burns zoom: {}", text::display_number(zoom)));
  if (vertical) {
    // When flags overlap, the first match wins, so instatoon together with ai_infl is labelled as
    // instatoon.
    std::string_view label = instatoon        ? " [인스타툰]"
                             : ai_infl        ? " [AI 인플]"
                             : longform_clip  ? " [롱폼 클립 편집]"
                             : clip_shortform ? " [클립 편집]"
                                              : "";
    log.push_back(fmt::format("[Native] 📱 Shortform pipeline: 9:16 (1080x1920){}", label));
    if (trim) log.push_back("[Native] ✂️ Shortform trim_scene_gaps: 구간 삭제 모드");
    if (auto_edit) log.push_back("[Native] 🎬 Shortform auto_edit: 알아서 편집 (1.2줌/줌아웃+패닝 반복)");
  }

  Json& settings = out.settings;
  // auto_edit and trim reach the renderer only for vertical modes; a horizontal job that asks for
  // auto_edit sends false.
  settings["auto_edit"] = vertical && auto_edit;
  settings["is_ai_infl_shortform"] = ai_infl;
  settings["is_clip_edit_shortform"] = clip_shortform;
  settings["is_instatoon"] = instatoon;
  settings["is_longform_clip_edit"] = longform_clip;
  settings["is_shopping_overseas_shorts_mix"] = shopping_mix;
  settings["job_id"] = p.job_id;
  settings["ken_burns_zoom"] = zoom;
  settings["phase3_render_mode"] = phase3;
  settings["render_device"] = device;
  settings["trim_scene_gaps"] = vertical && trim;
  settings["use_black_letterbox"] = p.use_black_letterbox.value_or(true);
  // Out-of-range values such as 0.5 or 300 leave the key out instead of being clamped.
  if (p.render_fps && *p.render_fps >= 1.0 && *p.render_fps <= 240.0) settings["render_fps"] = *p.render_fps;
  if (longform_clip) log.push_back(fmt::format("[Native] 🧪 phase3_render_mode: {}", phase3));
  if (clip_edit) {
    // The path is kept in the plan, not the settings. build_render_invocation adds it after the
    // paths are handed, so the renderer sees the handed name.
    if (auto path = trimmed_text(p.clip_edit_local_video_path)) out.clip_source = std::move(*path);
    if (p.clip_edit_kept_segments) settings["clip_edit_kept_segments"] = kept_segments_json(*p.clip_edit_kept_segments);
  }
  if (!plain_instatoon) {
    // Adds both the key and a log line only for non-blank text; `line` is a runtime format string
    // with one placeholder.
    auto put_text = [&](const char* key, const std::optional<std::string>& value, std::string_view line) {
      if (auto t = trimmed_text(value)) {
        settings[key] = *t;
        log.push_back(fmt::format(fmt::runtime(line), log_value(*t)));
      }
    };
    // Any present value is written unclamped, including zero or a negative number.
    auto put_int = [&](const char* key, const std::optional<std::int64_t>& value, std::string_view line) {
      if (value) {
        settings[key] = *value;
        log.push_back(fmt::format(fmt::runtime(line), *value));
      }
    };
    put_text("subtitle_font_preset", p.subtitle_font_preset, "[Native] 🔤 subtitle_font_preset: {}");
    put_int("subtitle_font_size", p.subtitle_font_size, "[Native] subtitle_font_size: {}");
    put_int("subtitle_emphasis_font_size", p.subtitle_emphasis_font_size, "[Native] subtitle_emphasis_font_size: {}");
    put_text("subtitle_box_style", p.subtitle_box_style, "[Native] subtitle_box_style: {}");
    put_int("subtitle_margin_v", p.subtitle_margin_v, "[Native] 📐 subtitle_margin_v: {}");
    put_text("subtitle_box_background_color", p.subtitle_box_background_color,
             "[Native] 🎨 subtitle_box_background_color: {}");
    put_text("subtitle_box_text_color", p.subtitle_box_text_color, "[Native] 🎨 subtitle_box_text_color: {}");
    put_text("subtitle_emphasis_text_color", p.subtitle_emphasis_text_color,
             "[Native] 🎨 subtitle_emphasis_text_color: {}");
  }
  if (!out.output_dir.empty()) {
    log.push_back(fmt::format("[Native] 💾 Output Directory: {}", log_value(out.output_dir, LOG_TEXT_MAX_BYTES)));
  }
  log.push_back(
      fmt::format("[Native] 🚀 Production mode: Using sidecar (media_bridge, shortform={}, instatoon={}, ai_infl={}, "
                  "clip_edit={}, longform_clip_edit={})",
                  shortform, instatoon, ai_infl, clip_shortform, longform_clip));

  // The order sets precedence: ai_infl with instatoon sends "--ai-infl-shortform". With no mode
  // set the flag is empty, and build_render_invocation leaves it out.
  out.flag = ai_infl          ? "--ai-infl-shortform"
             : longform_clip  ? "--clip-edit-longform"
             : clip_shortform ? "--clip-edit-shortform"
             : shopping_mix   ? "--shopping-overseas-shorts-mix"
             : instatoon      ? "--instatoon"
             : shortform      ? "--shortform"
                              : "";
  out.job_id = p.job_id;
  out.api_base_url = api_base;
  return out;
}

// Takes the plan by value and moves its fields out. The arguments are: the optional flag, the
// base64 settings, the job id, an empty argument, the API base URL, and the optional output
// folder. When the flag is present, every later argument moves one place along.
RenderInvocation build_render_invocation(RenderPlan plan, const RendererPaths& given) {
  if (!plan.clip_source.empty()) {
    // The handed name is preferred; the plan's own path is used when no name was handed.
    plan.settings["clip_edit_local_video_path"] = given.clip_source.empty() ? plan.clip_source : given.clip_source;
  }
  RenderInvocation out;
  out.settings_json = json::dump(plan.settings);
  if (!plan.flag.empty()) out.args.push_back(std::move(plan.flag));
  // Encoding the JSON as base64 lets quotes and non-ASCII text pass as one argument.
  out.args.push_back(base64::encode(out.settings_json));
  out.args.push_back(std::move(plan.job_id));
  out.args.emplace_back();
  out.args.push_back(std::move(plan.api_base_url));
  if (!plan.output_dir.empty()) {
    // Same fallback as for the clip source.
    out.args.push_back(given.output_dir.empty() ? std::move(plan.output_dir) : given.output_dir);
  }
  return out;
}

Status start_rendering(const StartRenderingArgs& args, RenderingState& state, shell::EventSink& events) {
  // Held to the end: a second launch or a cancel waits, so a launch's two sections never interleave with
  // another's and a cancel always finds the child of the launch before it.
  std::lock_guard serial(state.launch_mutex);
  const StartRenderingPayload& payload = args.payload;

  // First section: kill any previous child, record the new job id and bump the launch counter. A
  // failed kill is ignored.
  std::uint64_t launch = 0;
  {
    std::lock_guard lock(state.mutex);
    if (state.child) {
      // The handle is moved out and the optional cleared before the kill, so the state never holds
      // a child that has been killed.
      proc::ChildHandle previous = std::move(*state.child);
      state.child.reset();
      (void)previous.kill();
      log_line("[Native] 🛑 Killed previous rendering process");
    }
    state.current_job_id = payload.job_id;
    // This launch's number. The watcher compares it with state.launch to know whether it is still
    // the latest launch.
    launch = ++state.launch;
  }

  const std::string base = api_base_url();
  // The plan is built outside `mutex`, so status calls are not blocked by it.
  RenderPlan plan = plan_render(payload, base);
  for (const auto& line : plan.log_lines) log_line(line);

  auto program = proc::resolve_sidecar("media_bridge");
  if (!program) {
    logf("[Native] ❌ Sidecar creation failed: {}", program.error().message);
    log_line("[Native] 💡 사이드카를 빌드하세요: cd apps/renderer && python build_sidecar.py --all");
    return fail(fmt::format(
        "Failed to create sidecar command: {}. exe와 같은 디렉토리에 {}-<target>.exe 파일이 있는지 확인하세요.",
        program.error().message, "media_bridge"));
  }
  log_line("[Native] 🚀 Spawning sidecar/script process...");
  // The renderer is handed what the launch holds in place of the page's paths, until it has ended.
  auto handed = std::make_shared<proc::HandedPaths>();
  auto given = hand_renderer_paths(plan, *handed);
  if (!given) {
    // A refusal has its line from the walk already.
    if (!given.error().refused) {
      logf("[Native] ❌ Failed to spawn: {}", log_value(given.error().message, LOG_TEXT_MAX_BYTES));
    }
    return with_cause("Failed to start sidecar/script process", given.error());
  }
  proc::SpawnRequest request;
  request.program = *program;
  request.args = build_render_invocation(std::move(plan), *given).args;
  // The API base is also passed as an environment variable, and the renderer's Python output is
  // set to UTF-8.
  request.env_set = {{"API_BASE_URL", base}, {"PYTHONIOENCODING", "utf-8"}};
  request.handed = handed;
  request.stdout_form = proc::TextForm::json;
  auto spawned = proc::spawn(request);
  if (!spawned) {
    logf("[Native] ❌ Failed to spawn: {}", spawned.error().message);
    return fail(fmt::format("Failed to start sidecar/script process: {}", spawned.error().message));
  }
  {
    // Second section: the new child is stored. A cancel cannot run between the two sections,
    // because launch_mutex is still held.
    std::lock_guard lock(state.mutex);
    state.child = std::move(spawned->child);
  }
  log_line("[Native] ✅ Sidecar/script process started successfully");

  // The runtime's tasks are copyable functions; the receiver is not.
  auto receiver = std::make_shared<proc::EventReceiver>(std::move(spawned->events));
  // `events` and `state` are captured by reference, so both must outlive the watcher. The job id,
  // the launch number and both shared pointers are copied.
  runtime::spawn([&events, &state, job_id = payload.job_id, launch, receiver, handed]() {
    watch_renderer_output(events, state, job_id, launch, std::move(*receiver), handed);
  });
  // Success only means the process started; the watcher reports how the job ends.
  return {};
}

std::optional<std::string> get_rendering_status(RenderingState& state) {
  // A copy of the id of the latest launch, taken under `mutex`; a cancel makes it absent.
  std::lock_guard lock(state.mutex);
  return state.current_job_id;
}

Status cancel_rendering(RenderingState& state) {
  // Same lock order as start_rendering (launch_mutex, then mutex), so the two cannot deadlock.
  std::lock_guard serial(state.launch_mutex);
  std::lock_guard lock(state.mutex);
  // With no child, the job id is still cleared and the cancel succeeds, so cancelling twice does
  // no harm.
  if (!state.child) {
    state.current_job_id.reset();
    return {};
  }
  proc::ChildHandle child = std::move(*state.child);
  state.child.reset();
  // The handle has already been taken out of the state, so a failed kill leaves no child but keeps
  // current_job_id.
  if (auto killed = child.kill(); !killed) {
    return fail(fmt::format("렌더링 중단 실패: {}", killed.error().message));
  }
  log_line("[Native] 🛑 Rendering process killed by user");
  state.current_job_id.reset();
  return {};
}

}  // namespace corvane::render
