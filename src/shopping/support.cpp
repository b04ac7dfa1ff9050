#include "shopping/support.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/text.hpp"
#include "platform/regular_files.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;

bool is_regular_file(std::string_view path) {
  return !path.empty() && fs::is_regular_file(platform::path_status(path));
}

Result<std::string> checked_video_path(std::string_view path) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty()) return fail("영상 파일 경로가 비어 있습니다.");
  const fs::file_status status = platform::path_status(trimmed);
  if (!fs::exists(status)) return fail(fmt::format("영상 파일을 찾을 수 없습니다: {}", trimmed));
  if (!fs::is_regular_file(status)) return fail(fmt::format("영상 파일이 아닙니다: {}", trimmed));
  return trimmed;
}

}  // namespace corvane::shopping
