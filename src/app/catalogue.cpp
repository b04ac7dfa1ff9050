#include "app/catalogue.hpp"

#include <vector>

#include "acquire/output_directory.hpp"
#include "bridge/commands.hpp"
#include "bridge/state.hpp"
#include "platform/dialogs.hpp"
#include "render/jobs.hpp"
#include "render/preview.hpp"

namespace corvane::app {

namespace {

using shell::AnswerKind;
using shell::ArgType;
using shell::CommandContext;
using shell::CommandEntry;
using shell::PageKey;
using shell::Reply;
using shell::Supplied;

constexpr PageKey text(std::string_view key) { return {key, ArgType::text}; }
constexpr PageKey opt_text(std::string_view key) { return {key, ArgType::opt_text}; }
constexpr PageKey opt_u32(std::string_view key) { return {key, ArgType::opt_u32}; }
constexpr PageKey opt_u64(std::string_view key) { return {key, ArgType::opt_u64}; }
constexpr PageKey opt_i32(std::string_view key) { return {key, ArgType::opt_i32}; }
constexpr PageKey i64(std::string_view key) { return {key, ArgType::i64}; }
constexpr PageKey number(std::string_view key) { return {key, ArgType::number}; }
constexpr PageKey opt_bool(std::string_view key) { return {key, ArgType::opt_bool}; }
constexpr PageKey segments(std::string_view key) { return {key, ArgType::segments}; }
// Record keys are always `args`; the owner of the command supplies the record's reader.
constexpr PageKey record(const json::RecordSpec* spec = nullptr) { return {"args", ArgType::record, spec}; }

constexpr Supplied app_ = Supplied::app;
constexpr Supplied render_state = Supplied::render_state;
constexpr Supplied bridge_state = Supplied::bridge_state;
constexpr Supplied worker_state = Supplied::worker_state;

// Bodies that their owners have not wired in yet.
constexpr auto later = &shell::not_available;

template <Result<std::optional<std::string>> (*command)(platform::Dialogs&)>
Reply picker(const CommandContext& context) {
  return shell::answer::with(command(*context.app.dialogs), shell::answer::opt_text);
}

Reply output_directory(const CommandContext& context) {
  return shell::answer::with(acquire::select_output_directory(context.app, context.args.opt_text("title")),
                             shell::answer::opt_text);
}

Reply start_rendering(const CommandContext& context) {
  return shell::answer::with(render::start_rendering(context.args.record("args"),
                                                     context.app.states->get<render::RenderingState>(),
                                                     *context.app.events));
}

Reply get_rendering_status(const CommandContext& context) {
  return shell::answer::opt_text(render::get_rendering_status(context.app.states->get<render::RenderingState>()));
}

Reply cancel_rendering(const CommandContext& context) {
  return shell::answer::with(render::cancel_rendering(context.app.states->get<render::RenderingState>()));
}

Reply subtitle_preview(const CommandContext& context) {
  const auto& args = context.args;
  render::SubtitlePreviewArgs request{args.text("text"), args.text("fontPreset"), args.i64("fontSize"),
                                      args.i64("marginV"), args.opt_text("mode")};
  return shell::answer::with(
      render::render_ai_longform_subtitle_preview(
          request, context.app.states->get<render::AiLongformSubtitlePreviewWorkerState>()),
      shell::answer::text);
}

Reply flow_bridge_config(const CommandContext& context) {
  return shell::answer::record(bridge::get_flow_bridge_config(context.app.states->get<bridge::FlowBridgeState>()));
}

Reply flow_bridge_output_dir(const CommandContext& context) {
  return shell::answer::with(bridge::set_flow_bridge_output_dir(context.app.states->get<bridge::FlowBridgeState>(),
                                                                context.args.opt_text("outputDir")),
                             shell::answer::record);
}

const std::vector<CommandEntry>& table() {
  // One line per command: name, page keys in reading order, shell-supplied parameters, answer, body.
  static const std::vector<CommandEntry> entries{
      {"start_rendering", {record(&render::start_rendering_args_spec())}, {render_state, app_}, AnswerKind::null, {}, start_rendering},
      {"get_flow_bridge_config", {}, {bridge_state}, AnswerKind::record, "FlowBridgeConfig", flow_bridge_config},
      {"set_flow_bridge_output_dir", {opt_text("outputDir")}, {bridge_state}, AnswerKind::record, "FlowBridgeConfig", flow_bridge_output_dir},
      {"get_shopping_shorts_download_dir", {}, {}, AnswerKind::text_or_null, {}, later},
      {"set_shopping_shorts_download_dir", {text("path")}, {}, AnswerKind::text_or_null, {}, later},
      {"generate_shopping_tts_playback_audio", {text("sourceUrl"), text("outputDir"), number("playbackRate")}, {app_}, AnswerKind::json_value, {}, later},
      {"get_rendering_status", {}, {render_state}, AnswerKind::text_or_null, {}, get_rendering_status},
      {"cancel_rendering", {}, {render_state}, AnswerKind::null, {}, cancel_rendering},
      {"youtube_analyze", {text("url")}, {app_}, AnswerKind::json_value, {}, later},
      {"youtube_download", {text("url"), opt_text("outputDir"), opt_text("cookieFile"), opt_text("fileName")}, {app_}, AnswerKind::json_value, {}, later},
      {"select_youtube_cookie_file", {}, {}, AnswerKind::text_or_null, {}, picker<platform::select_youtube_cookie_file>},
      {"social_search", {text("platform"), text("query"), opt_u32("maxResults"), opt_text("mode"), opt_bool("download"), opt_text("outputDir")}, {app_}, AnswerKind::json_value, {}, later},
      {"youtube_search", {text("keyword"), opt_u32("maxResults")}, {app_}, AnswerKind::json_value, {}, later},
      {"youtube_channel", {record()}, {app_}, AnswerKind::json_value, {}, later},
      {"youtube_channel_avg_views", {text("channelInput")}, {app_}, AnswerKind::json_value, {}, later},
      {"select_output_directory", {opt_text("title")}, {}, AnswerKind::text_or_null, {}, output_directory},
      {"download_url_to_save_dialog", {opt_text("url"), opt_text("defaultFilename"), opt_text("dialogTitle")}, {}, AnswerKind::text_or_null, {}, later},
      {"save_scene_images_bulk", {record()}, {}, AnswerKind::count, {}, later},
      {"save_scene_videos_bulk", {record()}, {}, AnswerKind::count, {}, later},
      {"save_scene_audios_bulk", {record()}, {}, AnswerKind::count, {}, later},
      {"select_clip_edit_video_file", {}, {}, AnswerKind::text_or_null, {}, picker<platform::select_clip_edit_video_file>},
      {"select_shopping_shorts_video_file", {}, {}, AnswerKind::text_or_null, {}, picker<platform::select_shopping_shorts_video_file>},
      {"select_longform_clip_edit_asset_image_file", {}, {}, AnswerKind::text_or_null, {}, picker<platform::select_longform_clip_edit_asset_image_file>},
      {"select_local_scene_image_file", {}, {}, AnswerKind::text_or_null, {}, picker<platform::select_local_scene_image_file>},
      {"prepare_shopping_video_for_gemini", {text("path"), opt_u32("targetHeight"), opt_u64("maxBytes")}, {app_}, AnswerKind::record, "PreparedShoppingVideo", later},
      {"analyze_shopping_video_file_for_gemini", {record()}, {app_}, AnswerKind::json_value, {}, later},
      {"read_shopping_downloaded_video_file_for_gemini", {text("path")}, {}, AnswerKind::record, "ShoppingVideoFilePayload", later},
      {"shopping_local_video_file_exists", {text("path")}, {}, AnswerKind::boolean, {}, later},
      {"shopping_blur_video_subtitle_area", {text("path"), opt_i32("x"), opt_i32("y"), opt_i32("width"), opt_i32("height"), opt_i32("blur"), opt_i32("power")}, {app_}, AnswerKind::json_value, {}, later},
      {"read_clip_edit_video_file_for_stt", {text("path")}, {app_}, AnswerKind::text, {}, later},
      {"probe_clip_edit_video_fps", {text("path")}, {app_}, AnswerKind::number, {}, later},
      {"render_ai_longform_subtitle_preview", {text("text"), text("fontPreset"), i64("fontSize"), i64("marginV"), opt_text("mode")}, {app_, worker_state}, AnswerKind::text, {}, subtitle_preview},
      {"create_clip_edit_preview_video", {text("path"), segments("segments")}, {app_}, AnswerKind::text, {}, later},
      {"create_clip_edit_source_proxy_video_file", {text("path"), opt_u32("targetHeight")}, {app_}, AnswerKind::text, {}, later},
      {"create_clip_edit_preview_video_file", {text("path"), segments("segments"), opt_bool("proxy")}, {app_}, AnswerKind::text, {}, later},
      {"refine_clip_edit_timestamps", {text("path"), segments("segments")}, {app_}, AnswerKind::text, {}, later},
      {"export_clip_edit_video", {text("path"), segments("segments")}, {app_}, AnswerKind::text, {}, later},
      {"export_cached_clip_edit_video", {text("previewPath")}, {}, AnswerKind::text, {}, later},
  };
  return entries;
}

}  // namespace

shell::Catalogue command_catalogue() { return table(); }

}  // namespace corvane::app
