/*
 * Holds the steps the clip-edit commands share before and around a media_bridge child. A command
 * first checks its source path, normalises its ranges and writes their JSON (renderer_input).
 * renderer_answer then opens the source, starts the child with the mode flag, the encoded source
 * name and the command's further base64 arguments, and collects its stdout. The HandedPaths object
 * made by open_renderer_source goes into the spawn request, which ties the opened file to the
 * child's run. The start-up removal of staged leftovers sits here too.
 */
#include "clip_edit/sidecar.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>

#include "clip_edit/segments.hpp"
#include "config/own_folders.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_leftovers.hpp"
#include "platform/work_folders.hpp"
#include "proc/run.hpp"

namespace corvane::clip_edit {

std::size_t remove_leftover_clip_edit_files() {
  std::size_t removed = 0;
  // A folder whose location cannot be had is skipped and adds nothing to the count.
  if (auto work = platform::runtime_work_folder_location()) {
    // The speech-to-text audio is staged in the working folder itself.
    removed += platform::remove_staged_files_by_name(*work) +
               platform::remove_staged_files_by_name(*work / std::string(kPreviewFolder));
  }
  if (auto cache = platform::cache_folder_location()) {
    removed += platform::remove_staged_files_by_name(*cache / std::string(kPreviewFolder));
  }
  return removed;
}

Status check_existing_file(std::string_view path, std::string_view missing) {
  // `missing` is a runtime format string with one {} slot, which receives the path as given. A
  // text with more slots than that makes fmt throw.
  return platform::check_walked_path(path, std::nullopt, fmt::format(fmt::runtime(missing), path));
}

Result<std::string> check_clip_source_path(std::string_view path) {
  const std::string_view trimmed = text::trim(path);
  // A path of white space alone counts as empty and fails before any file-system check.
  if (trimmed.empty()) return fail("경로가 비어 있습니다.");
  if (auto checked = check_existing_file(trimmed, "파일을 찾을 수 없습니다: {}"); !checked) {
    return std::move(checked).error();
  }
  return std::string(trimmed);
}

Result<RendererInput> renderer_input(std::string_view path, const std::vector<ClipSegment>& segments,
                                     std::string_view nothing_kept) {
  auto checked = check_clip_source_path(path);
  if (!checked) return std::move(checked).error();
  // The path check runs first, so a bad path fails before any range is looked at. segments_json
  // stays empty until the ranges are written below.
  RendererInput input{std::move(*checked), normalize_clip_segments(segments), {}};
  if (input.segments.empty()) return fail(std::string(nothing_kept));
  auto text = segment_json_text(input.segments);
  if (!text) return std::move(text).error();
  input.segments_json = std::move(*text);
  return input;
}

std::string encode_sidecar_arg(std::string_view text) { return base64::encode(text); }

Result<proc::Spawned> start_media_bridge(std::vector<std::string> args, std::string_view spawn_failure,
                                         std::shared_ptr<const proc::HandedPaths> handed) {
  auto program = proc::resolve_sidecar("media_bridge");
  if (!program) return fail(fmt::format("media_bridge 사이드카를 찾을 수 없습니다: {}", program.error().message));
  proc::SpawnRequest request;
  request.program = std::move(*program);
  request.args = std::move(args);
  request.handed = std::move(handed);
  // An answer may be JSON spread over lines: outside its strings a name is put back as it is.
  request.stdout_form = proc::TextForm::json;
  auto spawned = proc::spawn(request);
  // spawn_failure is a runtime format string with one slot, which receives the spawn error's
  // message.
  if (!spawned) return fail(fmt::format(fmt::runtime(spawn_failure), spawned.error().message));
  return std::move(*spawned);
}

std::optional<std::string> collect_sidecar_stdout(proc::Spawned& child, bool screen_encoder_lines) {
  std::string out;
  proc::RunOptions options;
  // The runner keeps nothing itself. Lines reach `out` only through the callback, so only readable
  // lines make up the answer.
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  options.on_stdout = [&out](std::string_view line) {
    if (auto readable = proc::readable_line(line)) out += *readable;
  };
  if (screen_encoder_lines) {
    options.on_stderr = [](std::string_view line) {
      auto readable = proc::readable_line(line);
      if (readable && readable->find("preview encoder:") != std::string::npos) {
        logf("[clip-edit] {}", log_value(*readable, LOG_TEXT_MAX_BYTES));
      }
    };
  }
  const proc::RunResult ran = proc::run_to_end(child, options);
  // Stdout collected before a failing exit is thrown away. The caller sees only nullopt, with no
  // reason.
  if (!ran.end.succeeded()) return std::nullopt;
  return out;
}

Result<RendererSource> open_renderer_source(const std::string& source, std::string_view failed) {
  auto opened = config::open_page_file(source);
  if (!opened) return step_failure(failed, opened.error());
  RendererSource out;
  // The name is issued by the handed set, so the file stays reachable under it only while that set
  // lives. For that reason the set is returned together with the argument.
  auto given = out.handed->file(opened->handle, source);
  if (!given) return step_failure(failed, given.error());
  out.arg = encode_sidecar_arg(*given);
  return out;
}

Result<std::string> renderer_answer(std::string_view flag, const std::string& source, std::vector<std::string> rest,
                                    bool screen_encoder_lines, std::string_view start_failed, std::string_view failed) {
  auto opened = open_renderer_source(source, failed);
  if (!opened) return std::move(opened).error();
  // The arguments go in this order: the mode flag, the encoded source, then the command's own
  // arguments. For example, refine passes the ranges' JSON and a marker after the source.
  std::vector<std::string> args{std::string(flag), opened->arg};
  args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  // The handed set goes to the spawn request, so the open source outlives this function's locals
  // and stays with the child until it is read to its end below.
  auto child = start_media_bridge(std::move(args), start_failed, opened->handed);
  if (!child) return std::move(child).error();
  auto answer = collect_sidecar_stdout(*child, screen_encoder_lines);
  // A child that failed gives the fixed `failed` text, without its cause.
  if (!answer) return fail(std::string(failed));
  return std::move(*answer);
}

}  // namespace corvane::clip_edit
