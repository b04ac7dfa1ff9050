// Saving a clip edit as clip_edit_export.mp4 in a folder the user picks: rendered anew, or copied from a
// preview. The file is written beside its final name and moved over it only once complete, so a failed
// export never damages an earlier one.
#pragma once

#include <string>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace corvane::clip_edit {

// The saved file's path.
Result<std::string> export_clip_edit_video(const SegmentsArgs& args, platform::Dialogs& dialogs);
Result<std::string> export_cached_clip_edit_video(const CachedExportArgs& args, platform::Dialogs& dialogs);

}  // namespace corvane::clip_edit
