// What the page learns of local files dropped on the window: three events with one payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/fields.hpp"

namespace corvane::shell {

inline constexpr std::string_view kFileDropHover = "file-drop-hover";  // held over the window, again at each move
inline constexpr std::string_view kFileDrop = "file-drop";             // dropped
inline constexpr std::string_view kFileDropCancelled = "file-drop-cancelled";  // taken away without a drop

// In the window's content area, in physical pixels like the window queries.
struct DropPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  static constexpr std::string_view record_name = "DropPosition";
  static constexpr auto fields = std::tuple{json::field("x", &DropPosition::x), json::field("y", &DropPosition::y)};
};

struct FileDropPayload {
  std::vector<std::string> paths;  // absolute, in display form
  DropPosition position;

  static constexpr std::string_view record_name = "FileDropPayload";
  static constexpr auto fields =
      std::tuple{json::field("paths", &FileDropPayload::paths), json::field("position", &FileDropPayload::position)};
};

}  // namespace corvane::shell
