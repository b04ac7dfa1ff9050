// Pieces the shopping-shorts commands share: checking a local file the page names, and running a sidecar
// to its end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "proc/run.hpp"

namespace corvane::shopping {

// True when `path` names a regular file, links followed. A text holding a NUL names nothing: the system
// would read only the part before it, which is another file.
bool is_regular_file(std::string_view path);

// The page's video path, trimmed, once it names a regular file (links followed). Errors:
// "영상 파일 경로가 비어 있습니다.", "영상 파일을 찾을 수 없습니다: {path}", "영상 파일이 아닙니다: {path}".
Result<std::string> checked_video_path(std::string_view path);

// Why a sidecar did not run: it is not there, or it could not be started.
struct SidecarFailure {
  bool not_found = false;
  std::string message;  // the lookup's or the start's own text
};

// Looks the sidecar up by its bare name and runs it to its end with stdin on /dev/null. Only the last
// readable line of each stream is kept (RunResult::last_stdout / last_stderr).
Result<proc::RunResult, SidecarFailure> run_sidecar(std::string_view name, std::vector<std::string> args);

}  // namespace corvane::shopping
