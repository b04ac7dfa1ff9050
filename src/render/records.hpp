// The render request records read from the page's `args`, and the kept ranges' JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::render {

using json::field;

// snake_case keys only: a camelCase `startFrame` names no field.
struct ClipEditKeptSegment {
  // Plain doubles, always written as numbers by kept_segments_json.
  double start = 0;
  double end = 0;
  // The frame numbers and fps are optional, and kept_segments_json writes each absent one as null.
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> end_frame;
  std::optional<double> fps;

  static constexpr std::string_view record_name = "ClipEditKeptSegment";
  // Each field is listed with one key, where the payload's fields are listed with two.
  static constexpr auto fields = std::tuple{
      field("start", &ClipEditKeptSegment::start),
      field("end", &ClipEditKeptSegment::end),
      field("start_frame", &ClipEditKeptSegment::start_frame),
      field("end_frame", &ClipEditKeptSegment::end_frame),
      field("fps", &ClipEditKeptSegment::fps),
  };
};

struct StartRenderingPayload {
  // The only required field. It goes into the settings, the renderer's arguments and
  // current_job_id.
  std::string job_id;
  // When this is absent or empty, no output folder is made, handed or passed.
  std::optional<std::string> output_dir;
  // When absent, the zoom is 1.0 for long-form clip edit and 1.05 for every other mode. A value
  // that is present is used as given.
  std::optional<double> ken_burns_zoom;
  // Each absent mode flag counts as false. When several are set, plan_render picks a single
  // renderer flag by a fixed order.
  std::optional<bool> is_shortform;
  std::optional<bool> is_instatoon;
  std::optional<bool> is_shopping_overseas_shorts_mix;
  std::optional<bool> is_ai_infl_shortform;
  std::optional<bool> is_clip_edit_shortform;
  std::optional<bool> is_longform_clip_edit;
  // Read only in the two clip-edit modes, trimmed; a blank path is dropped.
  std::optional<std::string> clip_edit_local_video_path;
  std::optional<std::vector<ClipEditKeptSegment>> clip_edit_kept_segments;
  // Values outside 1 to 240 are left out of the settings, not clamped.
  std::optional<double> render_fps;
  std::optional<bool> trim_scene_gaps;
  // Treated as true when absent.
  std::optional<bool> use_black_letterbox;
  std::optional<bool> auto_edit;
  // The subtitle fields are all skipped for a plain instatoon job. Blank texts are dropped;
  // numbers are passed unclamped.
  std::optional<std::string> subtitle_font_preset;
  std::optional<std::int64_t> subtitle_font_size;
  std::optional<std::int64_t> subtitle_emphasis_font_size;
  std::optional<std::int64_t> subtitle_margin_v;
  std::optional<std::string> subtitle_box_style;
  std::optional<std::string> subtitle_box_background_color;
  std::optional<std::string> subtitle_box_text_color;
  std::optional<std::string> subtitle_emphasis_text_color;
  // "gpu" in any case picks the GPU; every other value, or none, picks "cpu".
  std::optional<std::string> render_device;
  // Long-form clip edit always uses "timeline_onepass"; other modes use it only when it is asked
  // for here.
  std::optional<std::string> phase3_render_mode;

  using P = StartRenderingPayload;
  static constexpr std::string_view record_name = "StartRenderingPayload";
  // Each field is listed with a snake_case key and a camelCase key.
  static constexpr auto fields = std::tuple{
      field("job_id", "jobId", &P::job_id),
      field("output_dir", "outputDir", &P::output_dir),
      field("ken_burns_zoom", "kenBurnsZoom", &P::ken_burns_zoom),
      field("is_shortform", "isShortform", &P::is_shortform),
      field("is_instatoon", "isInstatoon", &P::is_instatoon),
      field("is_shopping_overseas_shorts_mix", "isShoppingOverseasShortsMix", &P::is_shopping_overseas_shorts_mix),
      field("is_ai_infl_shortform", "isAiInflShortform", &P::is_ai_infl_shortform),
      field("is_clip_edit_shortform", "isClipEditShortform", &P::is_clip_edit_shortform),
      field("is_longform_clip_edit", "isLongformClipEdit", &P::is_longform_clip_edit),
      field("clip_edit_local_video_path", "clipEditLocalVideoPath", &P::clip_edit_local_video_path),
      field("clip_edit_kept_segments", "clipEditKeptSegments", &P::clip_edit_kept_segments),
      field("render_fps", "renderFps", &P::render_fps),
      field("trim_scene_gaps", "trimSceneGaps", &P::trim_scene_gaps),
      field("use_black_letterbox", "useBlackLetterbox", &P::use_black_letterbox),
      field("auto_edit", "autoEdit", &P::auto_edit),
      field("subtitle_font_preset", "subtitleFontPreset", &P::subtitle_font_preset),
      field("subtitle_font_size", "subtitleFontSize", &P::subtitle_font_size),
      field("subtitle_emphasis_font_size", "subtitleEmphasisFontSize", &P::subtitle_emphasis_font_size),
      field("subtitle_margin_v", "subtitleMarginV", &P::subtitle_margin_v),
      field("subtitle_box_style", "subtitleBoxStyle", &P::subtitle_box_style),
      field("subtitle_box_background_color", "subtitleBoxBackgroundColor", &P::subtitle_box_background_color),
      field("subtitle_box_text_color", "subtitleBoxTextColor", &P::subtitle_box_text_color),
      field("subtitle_emphasis_text_color", "subtitleEmphasisTextColor", &P::subtitle_emphasis_text_color),
      field("render_device", "renderDevice", &P::render_device),
      field("phase3_render_mode", "phase3RenderMode", &P::phase3_render_mode),
  };
};

struct StartRenderingArgs {
  // The render request is nested under the single key "payload".
  StartRenderingPayload payload;

  static constexpr std::string_view record_name = "StartRenderingArgs";
  static constexpr auto fields = std::tuple{field("payload", &StartRenderingArgs::payload)};
};

// Objects with all five keys in sorted order; absent values as null.
Json kept_segments_json(const std::vector<ClipEditKeptSegment>& segments);

}  // namespace corvane::render
