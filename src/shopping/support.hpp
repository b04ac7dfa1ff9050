// Pieces the shopping-shorts commands share: checking a local file the page names.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shopping {

// The page's video path, trimmed, once it names a regular file, its path walked. Errors:
// "영상 파일 경로가 비어 있습니다.", "영상 파일을 찾을 수 없습니다: {path}" (with the walk's refusal as
// its cause), "영상 파일이 아닙니다: {path}".
Result<std::string> checked_video_path(std::string_view path);

}  // namespace corvane::shopping
