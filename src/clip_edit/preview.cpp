#include "clip_edit/preview.hpp"

#include <fmt/format.h>

#include "clip_edit/segments.hpp"
#include "clip_edit/sidecar.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "media/workspace.hpp"
#include "platform/dialogs.hpp"
#include "proc/handed_paths.hpp"

namespace corvane::clip_edit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPreviewFlag = "--clip-edit-preview";
constexpr const char* kNothingKept = "유지할 구간이 없습니다.";
constexpr const char* kPreviewFileFailed = "실제 컷 미리보기 생성 실패";

double number_or(const Json& item, const char* key, double fallback) {
  if (!item.is_object()) return fallback;
  auto found = item.find(key);
  return found != item.end() && found->is_number() ? found->get<double>() : fallback;
}

// The ranges the renderer settled on, when its answer has them.
void log_confirmed(const std::string& answer) {
  auto value = json::parse(answer);
  if (!value || !value->is_object()) return;
  auto segments = value->find("segments");
  if (segments == value->end() || !segments->is_array()) return;
  logf("[clip-edit] Native 미리보기 확정: 구간 {}개", segments->size());
  double total = 0;
  std::size_t index = 0;
  for (const Json& item : *segments) {
    const double start = number_or(item, "start", 0);
    const double end = number_or(item, "end", start);
    const double dur = end - start > 0 ? end - start : 0;
    total += dur;
    logf("  [final {}] start={} end={} dur={}s", index++, seconds3(start), seconds3(end), seconds3(dur));
  }
  logf("[clip-edit] Native 미리보기 확정: 합계 {}초", seconds3(total));
}

// An answer that names the preview it wrote (`output_path`) is believed only for the very file it was told
// to write: that name, found by identity in the preview folder (proc::HandedPaths::made_file). A relative
// name, a file elsewhere or another file there fails the preview, with the cause.
Status check_answered_preview(const std::string& answer, const fs::path& written) {
  const auto value = json::parse(answer);
  if (!value || !value->is_object()) return {};
  const auto reported = value->find("output_path");
  if (reported == value->end() || !reported->is_string()) return {};
  proc::HandedPaths told;
  auto folder = told.folder(written.parent_path().native(), platform::MissingFolders::refuse);
  if (!folder) return with_cause(kPreviewFileFailed, folder.error());
  auto made = told.made_file(reported->get_ref<const std::string&>(), proc::MadeWhere::in_itself);
  if (!made) return with_cause(kPreviewFileFailed, made.error());
  if (made->name != written.filename().native()) {
    return with_cause(kPreviewFileFailed, fail(made->users + " is not the file it was to write"));
  }
  return {};
}

}  // namespace

Result<std::string> create_clip_edit_preview_video(const SegmentsArgs& args) {
  auto input = renderer_input(args.path, args.segments, kNothingKept);
  if (!input) return std::move(input).error();
  log_segment_request("미리보기", input->segments, input->segments_json.size());

  auto answer = renderer_answer(kPreviewFlag, input->path, {encode_sidecar_arg(input->segments_json)}, true,
                                "클립 편집 미리보기 실행 실패: {}", "미리보기 영상 생성 실패");
  if (!answer) return answer;
  if (answer->empty()) return fail("미리보기 영상 출력이 비어 있습니다.");
  log_confirmed(*answer);
  return answer;
}

Result<std::string> create_clip_edit_preview_video_file(const PreviewFileArgs& args) {
  auto input = renderer_input(args.path, args.segments, kNothingKept);
  if (!input) return std::move(input).error();
  auto folder = media::Workspace::working(kPreviewFolder);
  if (!folder) return fail(fmt::format("미리보기 임시 폴더 생성 실패: {}", folder.error().message));

  const bool proxy = args.proxy.value_or(false);
  // The renderer's answer names the file it wrote, so the file is written where it stays: reserved here
  // under a name that never repeats, and removed unless the renderer finishes.
  auto reserved = folder->create_stamped([proxy](std::uint64_t stamp) {
    return fmt::format("longform_{}_{}.mp4", proxy ? "proxy_preview" : "preview", stamp);
  });
  if (!reserved) return fail(fmt::format("미리보기 임시 폴더 생성 실패: {}", reserved.error().message));
  // The renderer writes to the path itself; the page is told its text.
  const std::string output = platform::display_path(reserved->file.path());

  std::vector<std::string> rest{encode_sidecar_arg(input->segments_json),
                                encode_sidecar_arg(reserved->file.path().native())};
  if (proxy) rest.emplace_back("proxy");
  auto answer = renderer_answer(kPreviewFlag, input->path, std::move(rest), true,
                                "클립 편집 실제 미리보기 실행 실패: {}", kPreviewFileFailed);
  if (!answer) return answer;
  if (auto checked = check_answered_preview(*answer, reserved->file.path()); !checked) {
    return std::move(checked).error();
  }
  if (auto kept = reserved->file.publish(); !kept) return fail(kPreviewFileFailed);
  if (!answer->empty()) return answer;
  OrderedJson fallback = OrderedJson::object();
  fallback["output_path"] = output;
  fallback["segments"] = OrderedJson::array();
  return json::dump(fallback);
}

}  // namespace corvane::clip_edit
