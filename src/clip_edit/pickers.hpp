// The clip-edit dialogs: the media file to edit, a scene's asset or background, and the export folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace corvane::clip_edit {

std::optional<std::filesystem::path> pick_clip_edit_media_file(platform::Dialogs& dialogs);
std::optional<std::filesystem::path> pick_longform_asset_file(platform::Dialogs& dialogs);
// The folder the exports are saved in.
std::optional<std::filesystem::path> pick_export_folder(platform::Dialogs& dialogs);

// The picker commands: the chosen path, or null.
Result<std::optional<std::string>> select_clip_edit_video_file(platform::Dialogs& dialogs);
Result<std::optional<std::string>> select_longform_clip_edit_asset_image_file(platform::Dialogs& dialogs);

}  // namespace corvane::clip_edit
