/*
 * Opens the platform file dialog limited to six video extensions, and wraps it as a page command
 * through shell::picked_for_page, which is given the failure text format.
 */
#include "shopping/pickers.hpp"

#include "shell/picker_answer.hpp"

namespace corvane::shopping {

std::optional<std::filesystem::path> pick_shopping_video_file(platform::Dialogs& dialogs) {
  return platform::pick_file(dialogs, "Shopping shorts video file",
                             {{"Video", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}}});
}

Result<std::optional<std::string>> select_shopping_shorts_video_file(platform::Dialogs& dialogs) {
  return shell::picked_for_page([&dialogs] { return pick_shopping_video_file(dialogs); }, "file select failed: {}");
}

}  // namespace corvane::shopping
