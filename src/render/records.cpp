#include "render/records.hpp"

namespace corvane::render {

using json::FieldSpec;
using json::FieldType;
using json::Presence;
using json::RecordSpec;

const RecordSpec& clip_edit_kept_segment_spec() {
  // snake_case keys only: a camelCase `startFrame` names no field.
  static const RecordSpec spec{"ClipEditKeptSegment",
                               {
                                   {"start", {}, FieldType::f64, Presence::required},
                                   {"end", {}, FieldType::f64, Presence::required},
                                   {"start_frame", {}, FieldType::i64, Presence::optional},
                                   {"end_frame", {}, FieldType::i64, Presence::optional},
                                   {"fps", {}, FieldType::f64, Presence::optional},
                               }};
  return spec;
}

const RecordSpec& start_rendering_payload_spec() {
  static const RecordSpec spec{
      "StartRenderingPayload",
      {
          {"job_id", "jobId", FieldType::string, Presence::required},
          {"output_dir", "outputDir", FieldType::string, Presence::optional},
          {"ken_burns_zoom", "kenBurnsZoom", FieldType::f64, Presence::optional},
          {"is_shortform", "isShortform", FieldType::boolean, Presence::optional},
          {"is_instatoon", "isInstatoon", FieldType::boolean, Presence::optional},
          {"is_shopping_overseas_shorts_mix", "isShoppingOverseasShortsMix", FieldType::boolean,
           Presence::optional},
          {"is_ai_infl_shortform", "isAiInflShortform", FieldType::boolean, Presence::optional},
          {"is_clip_edit_shortform", "isClipEditShortform", FieldType::boolean, Presence::optional},
          {"is_longform_clip_edit", "isLongformClipEdit", FieldType::boolean, Presence::optional},
          {"clip_edit_local_video_path", "clipEditLocalVideoPath", FieldType::string, Presence::optional},
          {"clip_edit_kept_segments", "clipEditKeptSegments", FieldType::record_seq, Presence::optional,
           &clip_edit_kept_segment_spec()},
          {"render_fps", "renderFps", FieldType::f64, Presence::optional},
          {"trim_scene_gaps", "trimSceneGaps", FieldType::boolean, Presence::optional},
          {"use_black_letterbox", "useBlackLetterbox", FieldType::boolean, Presence::optional},
          {"auto_edit", "autoEdit", FieldType::boolean, Presence::optional},
          {"subtitle_font_preset", "subtitleFontPreset", FieldType::string, Presence::optional},
          {"subtitle_font_size", "subtitleFontSize", FieldType::i64, Presence::optional},
          {"subtitle_emphasis_font_size", "subtitleEmphasisFontSize", FieldType::i64, Presence::optional},
          {"subtitle_margin_v", "subtitleMarginV", FieldType::i64, Presence::optional},
          {"subtitle_box_style", "subtitleBoxStyle", FieldType::string, Presence::optional},
          {"subtitle_box_background_color", "subtitleBoxBackgroundColor", FieldType::string,
           Presence::optional},
          {"subtitle_box_text_color", "subtitleBoxTextColor", FieldType::string, Presence::optional},
          {"subtitle_emphasis_text_color", "subtitleEmphasisTextColor", FieldType::string,
           Presence::optional},
          {"render_device", "renderDevice", FieldType::string, Presence::optional},
          {"phase3_render_mode", "phase3RenderMode", FieldType::string, Presence::optional},
      }};
  return spec;
}

const RecordSpec& start_rendering_args_spec() {
  static const RecordSpec spec{
      "StartRenderingArgs",
      {{"payload", {}, FieldType::record, Presence::required, &start_rendering_payload_spec()}}};
  return spec;
}

namespace {

ClipEditKeptSegment segment_from(const json::Record& r) {
  ClipEditKeptSegment s;
  s.start = r.f64("start").value_or(0.0);
  s.end = r.f64("end").value_or(0.0);
  s.start_frame = r.i64("start_frame");
  s.end_frame = r.i64("end_frame");
  s.fps = r.f64("fps");
  return s;
}

StartRenderingPayload payload_from(const json::Record& r) {
  StartRenderingPayload p;
  p.job_id = r.str("job_id").value_or(std::string());
  p.output_dir = r.str("output_dir");
  p.ken_burns_zoom = r.f64("ken_burns_zoom");
  p.is_shortform = r.boolean("is_shortform");
  p.is_instatoon = r.boolean("is_instatoon");
  p.is_shopping_overseas_shorts_mix = r.boolean("is_shopping_overseas_shorts_mix");
  p.is_ai_infl_shortform = r.boolean("is_ai_infl_shortform");
  p.is_clip_edit_shortform = r.boolean("is_clip_edit_shortform");
  p.is_longform_clip_edit = r.boolean("is_longform_clip_edit");
  p.clip_edit_local_video_path = r.str("clip_edit_local_video_path");
  if (auto segments = r.records("clip_edit_kept_segments")) {
    std::vector<ClipEditKeptSegment> list;
    list.reserve(segments->size());
    for (const auto& s : *segments) list.push_back(segment_from(s));
    p.clip_edit_kept_segments = std::move(list);
  }
  p.render_fps = r.f64("render_fps");
  p.trim_scene_gaps = r.boolean("trim_scene_gaps");
  p.use_black_letterbox = r.boolean("use_black_letterbox");
  p.auto_edit = r.boolean("auto_edit");
  p.subtitle_font_preset = r.str("subtitle_font_preset");
  p.subtitle_font_size = r.i64("subtitle_font_size");
  p.subtitle_emphasis_font_size = r.i64("subtitle_emphasis_font_size");
  p.subtitle_margin_v = r.i64("subtitle_margin_v");
  p.subtitle_box_style = r.str("subtitle_box_style");
  p.subtitle_box_background_color = r.str("subtitle_box_background_color");
  p.subtitle_box_text_color = r.str("subtitle_box_text_color");
  p.subtitle_emphasis_text_color = r.str("subtitle_emphasis_text_color");
  p.render_device = r.str("render_device");
  p.phase3_render_mode = r.str("phase3_render_mode");
  return p;
}

}  // namespace

StartRenderingArgs start_rendering_args_from(const json::Record& record) {
  StartRenderingArgs args;
  if (auto payload = record.record("payload")) args.payload = payload_from(*payload);
  return args;
}

Result<StartRenderingArgs> read_start_rendering_args(const Json& value) {
  auto record = json::read_record(start_rendering_args_spec(), json::to_node(value));
  if (!record) return Error{record.error()};
  return start_rendering_args_from(*record);
}

Json kept_segments_json(const std::vector<ClipEditKeptSegment>& segments) {
  Json list = Json::array();
  for (const auto& s : segments) {
    Json item = Json::object();
    item["end"] = s.end;
    item["end_frame"] = s.end_frame ? Json(*s.end_frame) : Json(nullptr);
    item["fps"] = s.fps ? Json(*s.fps) : Json(nullptr);
    item["start"] = s.start;
    item["start_frame"] = s.start_frame ? Json(*s.start_frame) : Json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace corvane::render
