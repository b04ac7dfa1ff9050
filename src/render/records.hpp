// The render request records read from the page's `args`, and the kept ranges' JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace corvane::render {

struct ClipEditKeptSegment {
  double start = 0;
  double end = 0;
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> end_frame;
  std::optional<double> fps;
};

struct StartRenderingPayload {
  std::string job_id;
  std::optional<std::string> output_dir;
  std::optional<double> ken_burns_zoom;
  std::optional<bool> is_shortform;
  std::optional<bool> is_instatoon;
  std::optional<bool> is_shopping_overseas_shorts_mix;
  std::optional<bool> is_ai_infl_shortform;
  std::optional<bool> is_clip_edit_shortform;
  std::optional<bool> is_longform_clip_edit;
  std::optional<std::string> clip_edit_local_video_path;
  std::optional<std::vector<ClipEditKeptSegment>> clip_edit_kept_segments;
  std::optional<double> render_fps;
  std::optional<bool> trim_scene_gaps;
  std::optional<bool> use_black_letterbox;
  std::optional<bool> auto_edit;
  std::optional<std::string> subtitle_font_preset;
  std::optional<std::int64_t> subtitle_font_size;
  std::optional<std::int64_t> subtitle_emphasis_font_size;
  std::optional<std::int64_t> subtitle_margin_v;
  std::optional<std::string> subtitle_box_style;
  std::optional<std::string> subtitle_box_background_color;
  std::optional<std::string> subtitle_box_text_color;
  std::optional<std::string> subtitle_emphasis_text_color;
  std::optional<std::string> render_device;
  std::optional<std::string> phase3_render_mode;
};

struct StartRenderingArgs {
  StartRenderingPayload payload;
};

const json::RecordSpec& start_rendering_args_spec();
const json::RecordSpec& start_rendering_payload_spec();
const json::RecordSpec& clip_edit_kept_segment_spec();

// A record that passed start_rendering_args_spec() into its typed form.
StartRenderingArgs start_rendering_args_from(const json::Record& record);
// The whole reading of a JSON value found under `args`; the error is the reader's text.
Result<StartRenderingArgs> read_start_rendering_args(const Json& value);

// Objects with all five keys in sorted order; absent values as null.
Json kept_segments_json(const std::vector<ClipEditKeptSegment>& segments);

}  // namespace corvane::render
