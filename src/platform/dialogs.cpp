#include "platform/dialogs.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace corvane::platform {
namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<std::optional<std::filesystem::path>> show(const DialogRequest&) override { return fail("no dialog backend"); }
};

// Cancel and a dialog that could not be shown look the same to every caller; only the log tells them
// apart.
std::optional<std::filesystem::path> show(Dialogs& dialogs, const DialogRequest& request) {
  auto answer = dialogs.show(request);
  if (!answer) {
    logf("[Dialog] could not show {}: {}", text::debug_quote(request.title), answer.error().message);
    return std::nullopt;
  }
  return std::move(*answer);
}

DialogRequest request(DialogKind kind, std::string_view title) {
  DialogRequest request;
  request.kind = kind;
  request.title = std::string(title);
  return request;
}

DialogRequest open_file(std::string_view title, std::vector<DialogFilter> filters) {
  DialogRequest open = request(DialogKind::open_file, title);
  open.filters = std::move(filters);
  return open;
}

// A page-supplied name may carry folders (of either platform's spelling); the dialog suggests only
// the name itself, so the page cannot point the save at another folder.
std::optional<std::string> last_component(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

Result<std::optional<std::string>> run_picker(Dialogs& dialogs,
                                              std::optional<std::filesystem::path> (*routine)(Dialogs&),
                                              std::string_view rejection) {
  auto answer = runtime::run_blocking([&dialogs, routine] { return routine(dialogs); });
  if (!answer) return fail(fmt::format(fmt::runtime(rejection), answer.error().message));
  if (!*answer) return std::optional<std::string>();
  return std::optional<std::string>(display_path(**answer));
}

}  // namespace

Dialogs& no_dialogs() {
  static NoDialogs none;
  return none;
}

std::string display_path(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::optional<std::filesystem::path> pick_export_folder(Dialogs& dialogs) {
  return show(dialogs, request(DialogKind::folder, "저장할 폴더 선택"));
}

std::optional<std::filesystem::path> pick_folder(Dialogs& dialogs, std::string_view title,
                                                 const std::optional<std::filesystem::path>& start_folder) {
  DialogRequest folder = request(DialogKind::folder, title);
  folder.start_folder = start_folder;
  return show(dialogs, folder);
}

std::optional<std::filesystem::path> pick_save_file(Dialogs& dialogs, std::string_view title,
                                                    std::string_view default_name) {
  DialogRequest save = request(DialogKind::save_file, title);
  save.default_name = last_component(default_name);
  return show(dialogs, save);
}

std::optional<std::filesystem::path> pick_cookie_file(Dialogs& dialogs) {
  return show(dialogs, open_file("YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}}));
}

std::optional<std::filesystem::path> pick_clip_edit_media_file(Dialogs& dialogs) {
  return show(dialogs, open_file("클립 편집용 영상·오디오 선택",
                                 {{"영상·오디오", {"mp4", "webm", "mov", "avi", "mkv", "m4v", "mp3", "m4a", "wav"}}}));
}

std::optional<std::filesystem::path> pick_scene_image_file(Dialogs& dialogs) {
  return show(dialogs, open_file("AI 씬 이미지 선택", {{"이미지", {"png", "jpg", "jpeg", "webp", "gif"}}}));
}

std::optional<std::filesystem::path> pick_shopping_video_file(Dialogs& dialogs) {
  return show(dialogs,
              open_file("Shopping shorts video file", {{"Video", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}}}));
}

std::optional<std::filesystem::path> pick_longform_asset_file(Dialogs& dialogs) {
  return show(dialogs, open_file("롱폼 클립 편집 씬 자료·배경 선택",
                                 {{"이미지·영상", {"png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv"}},
                                  {"이미지", {"png", "jpg", "jpeg", "webp", "gif"}},
                                  {"영상", {"mp4", "webm", "mov", "mkv"}}}));
}

Result<std::optional<std::string>> select_youtube_cookie_file(Dialogs& dialogs) {
  return run_picker(dialogs, pick_cookie_file, "쿠키 파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_clip_edit_video_file(Dialogs& dialogs) {
  return run_picker(dialogs, pick_clip_edit_media_file, "파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_shopping_shorts_video_file(Dialogs& dialogs) {
  return run_picker(dialogs, pick_shopping_video_file, "file select failed: {}");
}

Result<std::optional<std::string>> select_longform_clip_edit_asset_image_file(Dialogs& dialogs) {
  return run_picker(dialogs, pick_longform_asset_file, "파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_local_scene_image_file(Dialogs& dialogs) {
  return run_picker(dialogs, pick_scene_image_file, "파일 선택 실패: {}");
}

}  // namespace corvane::platform
