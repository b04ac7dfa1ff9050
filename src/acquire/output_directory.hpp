// Lets the page ask the user for a folder, by default the one rendered videos are stored in.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "shell/command.hpp"

namespace corvane::acquire {

struct OutputDirectoryArgs {
  std::optional<std::string> title;
  static constexpr auto keys = std::tuple{shell::key("title", &OutputDirectoryArgs::title)};
};

// The chosen folder as text, null (nullopt) when none was chosen, or "폴더 선택 실패: {}" when the dialog
// job failed.
Result<std::optional<std::string>> select_output_directory(platform::Dialogs& dialogs, const OutputDirectoryArgs& args);

}  // namespace corvane::acquire
