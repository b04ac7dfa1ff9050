// Pieces the shopping-shorts commands share: checking a local file the page names.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shopping {

// True when `path` names a regular file, its path walked (platform/walked_paths.hpp): a link the walk
// refuses names nothing here, as a missing file does (the walk logs why). A text holding a NUL names
// nothing: the system would read only the part before it, which is another file.
bool is_regular_file(std::string_view path);

// The page's video path, trimmed, once it names a regular file, its path walked. Errors:
// "영상 파일 경로가 비어 있습니다.", "영상 파일을 찾을 수 없습니다: {path}" (with the walk's refusal as
// its cause), "영상 파일이 아닙니다: {path}".
Result<std::string> checked_video_path(std::string_view path);

}  // namespace corvane::shopping
