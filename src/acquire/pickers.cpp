/*
 * Opens the two content file dialogs, each offering a single filter: a ".txt" cookies file and a
 * scene image in one of five formats. The select_ functions wrap these pickers in
 * shell::picked_for_page, which turns the chosen path, or no choice, into the page's answer. A
 * failure of the dialog job is reported with the Korean text given here.
 */
#include "acquire/pickers.hpp"

#include "shell/picker_answer.hpp"

namespace corvane::acquire {

std::optional<std::filesystem::path> pick_cookie_file(platform::Dialogs& dialogs) {
  return platform::pick_file(dialogs, "YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}});
}

std::optional<std::filesystem::path> pick_scene_image_file(platform::Dialogs& dialogs) {
  return platform::pick_file(dialogs, "AI 씬 이미지 선택", {{"이미지", {"png", "jpg", "jpeg", "webp", "gif"}}});
}

Result<std::optional<std::string>> select_youtube_cookie_file(platform::Dialogs& dialogs) {
  return shell::picked_for_page([&dialogs] { return pick_cookie_file(dialogs); }, "쿠키 파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_local_scene_image_file(platform::Dialogs& dialogs) {
  return shell::picked_for_page([&dialogs] { return pick_scene_image_file(dialogs); }, "파일 선택 실패: {}");
}

}  // namespace corvane::acquire
