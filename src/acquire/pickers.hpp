// The content dialogs: the cookie file for downloads, and a local image for a scene.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace corvane::acquire {

std::optional<std::filesystem::path> pick_cookie_file(platform::Dialogs& dialogs);
std::optional<std::filesystem::path> pick_scene_image_file(platform::Dialogs& dialogs);

// The picker commands: the chosen path, or null.
Result<std::optional<std::string>> select_youtube_cookie_file(platform::Dialogs& dialogs);
Result<std::optional<std::string>> select_local_scene_image_file(platform::Dialogs& dialogs);

}  // namespace corvane::acquire
