// Video analysis and video download through the `youtube_analyze` sidecar.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "acquire/commands.hpp"
#include "acquire/script_reply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "proc/handed_paths.hpp"

namespace corvane::acquire {

// The sidecar's successful reply, whole. A failed reply answers its cleaned failure text; the analysis is
// killed after `time_limit`.
Result<json::Node> youtube_analyze(const YoutubeAnalyzeArgs& args);
Result<json::Node> run_youtube_analyze(const YoutubeAnalyzeArgs& args, std::chrono::seconds time_limit);

// Downloads without a time limit, then gives the file the page's name (made safe, keeping the
// downloaded file's extension) and rewrites the reply's `download_path` and `path` to it. The sidecar is
// handed the output folder and the cookies file held (proc/handed_paths.hpp); one that cannot be, fails
// the start with "youtube_download sidecar 실행 실패: {}".
Result<Json> youtube_download(const YoutubeDownloadArgs& args);

// The rename alone, of the file `downloaded` names as the sidecar wrote it, done inside the folder held
// (the one it was handed, or the one its path names, walked to). Answers `shown`, the reply already in
// the user's terms (`handed`), with both path members set to the new path after a rename.
// Errors: "기존 영상 파일 삭제 실패: {}" (a folder is at the target; it is never removed) and
// "영상 파일 이름 변경 실패: {}" (a refused folder too). A file at the target is replaced atomically.
Result<Json> rename_download(Json shown, const std::string& downloaded, const std::optional<std::string>& file_name,
                             const proc::HandedPaths& handed);

}  // namespace corvane::acquire
