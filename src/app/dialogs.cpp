/*
 * Builds platform dialog requests for folders, save targets and open-file pickers with extension
 * filters, and shows them through the app's dialog backend. Every picker goes through show, which
 * logs and answers none when there is no backend or the backend fails. All pickers but
 * pick_save_file turn the chosen path into display text with display_path. The five select_*
 * commands run their picker through run_picker on the blocking pool and turn a failed job into
 * their own rejection text.
 */
#include "app/dialogs.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/dialogs.hpp"

namespace corvane::app {
namespace {

using platform::DialogFilter;
using platform::DialogKind;
using platform::DialogRequest;

// Cancel and a dialog that could not be shown look the same to every caller; only the log tells them
// apart.
std::optional<std::filesystem::path> show(const shell::AppHandle& app, const DialogRequest& request) {
  if (app.dialogs == nullptr) {
    // The title is quoted in the log so that the log line says which dialog was asked for.
    logf("[Dialog] could not show {}: no dialog backend", text::debug_quote(request.title));
    return std::nullopt;
  }
  auto answer = app.dialogs->show(request);
  if (!answer) {
    logf("[Dialog] could not show {}: {}", text::debug_quote(request.title), answer.error().message);
    return std::nullopt;
  }
  return std::move(*answer);
}

std::optional<std::string> show_for_text(const shell::AppHandle& app, const DialogRequest& request) {
  auto path = show(app, request);
  if (!path) return std::nullopt;
  // The text is for display and can differ from the file picked: non-UTF-8 bytes in the name come
  // back as U+FFFD.
  return display_path(*path);
}

// Sets only the kind and the title; filters, start folder and default name keep their defaults.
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
  // Both separators are cut, whatever the platform. For example, "a/b\\clip.mp4" leaves
  // "clip.mp4", while "dir/" leaves "" and "x/.." leaves "..", both answered with none, so the
  // dialog suggests no name rather than an empty name or a parent folder.
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

Result<std::optional<std::string>> run_picker(const shell::AppHandle& app,
                                              std::optional<std::string> (*routine)(const shell::AppHandle&),
                                              std::string_view rejection) {
  // run_blocking answers the job's result, so the routine has finished before this returns. That
  // is why `app` can be captured by reference.
  auto answer = runtime::run_blocking([&app, routine] { return routine(app); });
  // `rejection` is a runtime format string with one {} slot for the job's error. For example, "파일
  // 선택 실패: {}" becomes that text followed by the message. A cancel is not an error and passes
  // through as a successful none.
  if (!answer) return fail(fmt::format(fmt::runtime(rejection), answer.error().message));
  return std::move(*answer);
}

}  // namespace

// Uses the native byte string, so on this platform the text is the file system's name converted to
// UTF-8 with losses.
std::string display_path(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::optional<std::string> pick_export_folder(const shell::AppHandle& app) {
  return show_for_text(app, request(DialogKind::folder, "저장할 폴더 선택"));
}

std::optional<std::string> pick_folder(const shell::AppHandle& app, std::string_view title,
                                       const std::optional<std::filesystem::path>& start_folder) {
  DialogRequest folder = request(DialogKind::folder, title);
  folder.start_folder = start_folder;
  return show_for_text(app, folder);
}

// Unlike the other pickers, this answers the path itself and not its display text, so a name that
// is not UTF-8 still names the right file for the write.
std::optional<std::filesystem::path> pick_save_file(const shell::AppHandle& app, std::string_view title,
                                                    std::string_view default_name) {
  DialogRequest save = request(DialogKind::save_file, title);
  save.default_name = last_component(default_name);
  return show(app, save);
}

std::optional<std::string> pick_cookie_file(const shell::AppHandle& app) {
  return show_for_text(app, open_file("YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}}));
}

std::optional<std::string> pick_clip_edit_media_file(const shell::AppHandle& app) {
  return show_for_text(
      app, open_file("클립 편집용 영상·오디오 선택",
                     {{"영상·오디오", {"mp4", "webm", "mov", "avi", "mkv", "m4v", "mp3", "m4a", "wav"}}}));
}

std::optional<std::string> pick_scene_image_file(const shell::AppHandle& app) {
  return show_for_text(app, open_file("AI 씬 이미지 선택", {{"이미지", {"png", "jpg", "jpeg", "webp", "gif"}}}));
}

std::optional<std::string> pick_shopping_video_file(const shell::AppHandle& app) {
  return show_for_text(app, open_file("Shopping shorts video file",
                                      {{"Video", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}}}));
}

std::optional<std::string> pick_longform_asset_file(const shell::AppHandle& app) {
  // The first filter joins the other two, so images and videos show together by default and each
  // kind can still be chosen alone.
  return show_for_text(
      app, open_file("롱폼 클립 편집 씬 자료·배경 선택",
                     {{"이미지·영상", {"png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv"}},
                      {"이미지", {"png", "jpg", "jpeg", "webp", "gif"}},
                      {"영상", {"mp4", "webm", "mov", "mkv"}}}));
}

Result<std::optional<std::string>> select_youtube_cookie_file(const shell::AppHandle& app) {
  return run_picker(app, pick_cookie_file, "쿠키 파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_clip_edit_video_file(const shell::AppHandle& app) {
  return run_picker(app, pick_clip_edit_media_file, "파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_shopping_shorts_video_file(const shell::AppHandle& app) {
  // Each command carries its own rejection text; this one alone is in English.
  return run_picker(app, pick_shopping_video_file, "file select failed: {}");
}

Result<std::optional<std::string>> select_longform_clip_edit_asset_image_file(const shell::AppHandle& app) {
  return run_picker(app, pick_longform_asset_file, "파일 선택 실패: {}");
}

Result<std::optional<std::string>> select_local_scene_image_file(const shell::AppHandle& app) {
  return run_picker(app, pick_scene_image_file, "파일 선택 실패: {}");
}

}  // namespace corvane::app
