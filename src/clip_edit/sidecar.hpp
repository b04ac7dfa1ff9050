// What the clip-edit commands share around their children: the source path check, the renderer's
// argument encoding and start, and the reading of a child's answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"
#include "proc/child.hpp"
#include "proc/handed_paths.hpp"

namespace corvane::clip_edit {

// The private folder of the previews (in the program's working folder) and of the source proxies (in its
// cache folder, kept from one run to the next).
inline constexpr std::string_view kPreviewFolder = "clip_edit_preview";

// Start-up: removes the staged files of clip-edit children that a killed program left in the working
// folder kept in the runtime folder, in the preview folder there and in the cache's. A folder made for a
// run in the temp folder goes whole (platform::remove_leftover_run_folders). Returns how many were
// removed.
std::size_t remove_leftover_clip_edit_files();

// Something exists under this name, its path walked (platform/walked_paths.hpp); else `missing` with the
// path in its slot, and the walk's refusal as its cause. A name holding a NUL names nothing: the system
// would read it only up to the NUL, and so test another file than the one named.
Status check_existing_file(std::string_view path, std::string_view missing);

// The path trimmed of Unicode white space, once something exists under it (check_existing_file; a folder
// passes). "경로가 비어 있습니다." / "파일을 찾을 수 없습니다: {trimmed}".
Result<std::string> check_clip_source_path(std::string_view path);

// What the renderer commands hand on: the checked source path, the kept ranges and their JSON text.
struct RendererInput {
  std::string path;
  std::vector<ClipSegment> segments;
  std::string segments_json;
};

// The path check, then the ranges normalised; none left fails with the command's `nothing_kept` text.
Result<RendererInput> renderer_input(std::string_view path, const std::vector<ClipSegment>& segments,
                                     std::string_view nothing_kept);

// Standard padded base64 of the text's bytes: how every argument after a clip-edit mode flag travels.
std::string encode_sidecar_arg(std::string_view text);

// Starts `media_bridge` with these arguments, no environment added, its lines read in the user's terms of
// what it was `handed` (its answers are JSON or plain lines). The lookup fails with
// "media_bridge 사이드카를 찾을 수 없습니다: {}"; a failed start with `spawn_failure` around the reason.
Result<proc::Spawned> start_media_bridge(std::vector<std::string> args, std::string_view spawn_failure,
                                         std::shared_ptr<const proc::HandedPaths> handed = {});

// Reads the child to its end: its readable stdout lines, each trimmed, blank ones left out, joined in
// arrival order with nothing between them; nullopt when it did not exit with code 0 (a signal or an
// unknown status included). With `screen_encoder_lines`, stderr lines holding "preview encoder:" are
// logged as "[clip-edit] {line}".
std::optional<std::string> collect_sidecar_stdout(proc::Spawned& child, bool screen_encoder_lines);

// The source as the renderer reads it: opened and checked here just before the renderer starts (a
// regular file it can read to its end, outside the program's own folders), and its argument, the encoded
// name that leads to this very open file under the user's file name (proc::HandedPaths::file). Held until
// the renderer has ended, the file is what it reads whatever is done to the source's name meanwhile: a
// FIFO put there cannot hold it, nor a link bring in a file the program refuses. A source it cannot read
// (or that cannot be given a name) counts as a renderer that failed: `failed`, with the cause when the
// walk refused the path.
struct RendererSource {
  std::shared_ptr<proc::HandedPaths> handed = std::make_shared<proc::HandedPaths>();
  std::string arg;
};
Result<RendererSource> open_renderer_source(const std::string& source, std::string_view failed);

// Starts the renderer (start_media_bridge) with `flag`, the source (open_renderer_source) and `rest`, and
// answers its collected text, empty when it printed nothing; a source it cannot read and an ending other
// than exit code 0 fail with `failed`.
Result<std::string> renderer_answer(std::string_view flag, const std::string& source, std::vector<std::string> rest,
                                    bool screen_encoder_lines, std::string_view start_failed, std::string_view failed);

}  // namespace corvane::clip_edit
