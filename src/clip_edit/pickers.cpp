/*
 * Wraps the platform dialogs with fixed titles and extension filters. The pick_ functions answer a
 * path, or nullopt when nothing was chosen. The select_ commands run a picker through
 * shell::picked_for_page, which turns it into the page's path-or-null answer, using the given
 * failure text.
 */
#include "clip_edit/pickers.hpp"

#include "shell/picker_answer.hpp"

namespace corvane::clip_edit {

std::optional<std::filesystem::path> pick_clip_edit_media_file(platform::Dialogs& dialogs) {
  return platform::pick_file(dialogs, "클립 편집용 영상·오디오 선택",
                             {{"영상·오디오", {"mp4", "webm", "mov", "avi", "mkv", "m4v", "mp3", "m4a", "wav"}}});
}

std::optional<std::filesystem::path> pick_longform_asset_file(platform::Dialogs& dialogs) {
  // The first filter is the union of the image and video filters that follow it.
  return platform::pick_file(dialogs, "롱폼 클립 편집 씬 자료·배경 선택",
                             {{"이미지·영상", {"png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv"}},
                              {"이미지", {"png", "jpg", "jpeg", "webp", "gif"}},
                              {"영상", {"mp4", "webm", "mov", "mkv"}}});
}

std::optional<std::filesystem::path> pick_export_folder(platform::Dialogs& dialogs) {
  // No starting folder is passed.
  return platform::pick_folder(dialogs, "저장할 폴더 선택", std::nullopt);
}

Result<std::optional<std::string>> select_clip_edit_video_file(platform::Dialogs& dialogs) {
  return shell::picked_for_page([&dialogs] { return pick_clip_edit_media_file(dialogs); }, "파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_longform_clip_edit_asset_image_file(platform::Dialogs& dialogs) {
  return shell::picked_for_page([&dialogs] { return pick_longform_asset_file(dialogs); }, "파일 선택 실패: {}");
}

}  // namespace corvane::clip_edit
