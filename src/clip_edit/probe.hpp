// The frame rate of a video's first video stream, as ffprobe reads it.
#pragma once

#include <optional>
#include <string_view>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

// A rate as ffprobe prints it ("30000/1001", "25", "0/0"): frames per second within 1..240, to the
// nearest thousandth; nullopt for anything else.
std::optional<double> parse_frame_rate(std::string_view text);

// The first of r_frame_rate and avg_frame_rate (ffprobe prints them in that order) that gives a rate.
Result<double> probe_clip_edit_video_fps(const VideoPathArgs& args);

}  // namespace corvane::clip_edit
