// The renderer's refinement of the kept ranges' bounds.
#pragma once

#include <string>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

// The renderer's answer with the refined ranges, passed on unchanged. Logs nothing.
Result<std::string> refine_clip_edit_timestamps(const SegmentsArgs& args);

}  // namespace corvane::clip_edit
