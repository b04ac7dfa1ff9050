#include "clip_edit/export.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "clip_edit/pickers.hpp"
#include "clip_edit/segments.hpp"
#include "clip_edit/sidecar.hpp"
#include "config/own_folders.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "proc/run.hpp"

namespace corvane::clip_edit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExportName = "clip_edit_export.mp4";
constexpr const char* kRenderFailed = "영상 저장에 실패했습니다.";

// The folder the user picked, or the text the command fails with.
Result<fs::path> pick_folder(platform::Dialogs& dialogs) {
  auto picked = runtime::run_blocking([&dialogs] { return pick_export_folder(dialogs); });
  if (!picked) return fail(fmt::format("폴더 선택 실패: {}", picked.error().message));
  if (!*picked) return fail("폴더를 선택하지 않았습니다.");
  return std::move(**picked);
}

}  // namespace

Result<std::string> export_clip_edit_video(const SegmentsArgs& args, platform::Dialogs& dialogs) {
  auto input = renderer_input(args.path, args.segments, "유지할 구간이 없습니다.");
  if (!input) return std::move(input).error();
  auto folder = pick_folder(dialogs);
  if (!folder) return std::move(folder).error();
  const fs::path target = *folder / kExportName;
  log_segment_request("저장", input->segments, input->segments_json.size());

  auto source = open_renderer_source(input->path, kRenderFailed);
  if (!source) return std::move(source).error();
  // The renderer writes a staged file under the target's name (it picks its container by the extension):
  // an earlier export survives any failure, and no half-written file ever takes its name.
  auto staged = platform::StagedFile::create(target, platform::FileAccess::shared);
  if (!staged) return step_failure(kRenderFailed, staged.error());
  auto child = start_media_bridge({"--clip-edit-export", source->arg, encode_sidecar_arg(input->segments_json),
                                   encode_sidecar_arg(staged->path().native())},
                                  "클립 편집 저장 실행 실패: {}", source->handed);
  if (!child) return std::move(child).error();
  proc::RunOptions quiet;
  quiet.keep_stdout = 0;
  quiet.keep_stderr = 0;
  const proc::RunResult ran = proc::run_to_end(*child, quiet);
  // A renderer that says it finished but wrote nothing has not exported anything.
  if (!ran.end.succeeded() || staged->size().value_or(0) == 0 || !staged->publish()) return fail(kRenderFailed);
  return platform::display_path(target);
}

Result<std::string> export_cached_clip_edit_video(const CachedExportArgs& args, platform::Dialogs& dialogs) {
  const std::string_view preview = text::trim(args.preview_path);
  if (preview.empty()) return fail("프리뷰 파일 경로가 비어 있습니다.");
  if (auto checked = check_existing_file(preview, "프리뷰 파일을 찾을 수 없습니다: {}"); !checked) {
    return std::move(checked).error();
  }
  auto folder = pick_folder(dialogs);
  if (!folder) return std::move(folder).error();
  const fs::path target = *folder / kExportName;

  // Copied from the file opened here (never a FIFO, never a file of the program's own), beside the target
  // and renamed over it: re-exporting the target itself never truncates it.
  auto opened = config::open_page_file(fs::path(std::string(preview)));
  if (!opened) return fail(fmt::format("프리뷰 파일 저장 실패: {}", opened.error().message));
  auto copied = platform::copy_file_atomic(*opened->stream, target, platform::FileAccess::shared);
  if (!copied) return fail(fmt::format("프리뷰 파일 저장 실패: {}", copied.error().message));
  return platform::display_path(target);
}

}  // namespace corvane::clip_edit
