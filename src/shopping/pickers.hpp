// The shopping-shorts dialog: the video file to work on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace corvane::shopping {

std::optional<std::filesystem::path> pick_shopping_video_file(platform::Dialogs& dialogs);

// The picker command: the chosen path, or null.
Result<std::optional<std::string>> select_shopping_shorts_video_file(platform::Dialogs& dialogs);

}  // namespace corvane::shopping
