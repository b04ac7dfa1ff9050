// Lets the page ask the user for a folder, by default the one rendered videos are stored in.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace corvane::acquire {

// Page key `title` (text?). The chosen folder as text, null (nullopt) when none was chosen, or
// "폴더 선택 실패: {}" when the dialog job failed.
Result<std::optional<std::string>> select_output_directory(const shell::AppHandle& app,
                                                           const std::optional<std::string>& title);

}  // namespace corvane::acquire
