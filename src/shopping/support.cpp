/*
 * Turns a page-given video path into trimmed text that names a regular file, and refuses a blank
 * path before any filesystem walk.
 */
#include "shopping/support.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/text.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;

Result<std::string> checked_video_path(std::string_view path) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty()) return fail("영상 파일 경로가 비어 있습니다.");
  if (auto checked = platform::check_walked_path(trimmed, fs::file_type::regular,
                                                 fmt::format("영상 파일을 찾을 수 없습니다: {}", trimmed),
                                                 fmt::format("영상 파일이 아닙니다: {}", trimmed));
      !checked) {
    return std::move(checked).error();
  }
  // The trimmed text is returned, not a resolved path, so callers open the very text that was
  // checked.
  return trimmed;
}

}  // namespace corvane::shopping
