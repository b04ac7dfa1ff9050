// Previews of a clip edit through the renderer: the ranges it would keep, or a cut preview file.
#pragma once

#include <string>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

// The renderer's answer (a JSON text) for the kept ranges of the source; the request and the ranges it
// reports are logged.
Result<std::string> create_clip_edit_preview_video(const SegmentsArgs& args);

// Has the renderer write a cut preview into the private temp folder; its answer, or
// {"output_path":…,"segments":[]} when it printed nothing.
Result<std::string> create_clip_edit_preview_video_file(const PreviewFileArgs& args);

}  // namespace corvane::clip_edit
