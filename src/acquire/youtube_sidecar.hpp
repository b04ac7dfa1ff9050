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

// The file `downloaded` names as the sidecar wrote it, believed only where it was told to download
// (proc::HandedPaths::made_file: in the output folder it was handed or below; with none, where the path
// leads, walked to); anything else fails with "다운로드한 영상 파일 확인 실패: {cause}".
Result<proc::MadeFile> accepted_download(const std::string& downloaded, const proc::HandedPaths& handed);

// The rename alone, of the download found, done inside the folder held. Answers `shown`, the reply already
// in the user's terms, with both path members set to the new path after a rename.
// Errors: "기존 영상 파일 삭제 실패: {}" (a folder is at the target; it is never removed) and
// "영상 파일 이름 변경 실패: {}". A file at the target is replaced atomically.
Result<Json> rename_download(Json shown, const proc::MadeFile& download, const std::optional<std::string>& file_name);

}  // namespace corvane::acquire
