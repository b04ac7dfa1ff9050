// Downloaded product videos: whether one exists, and reading one back whole as base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::shopping {

inline constexpr std::uint64_t kMaxVideoReadBytes = 209'715'200;

// The media type of a video by the extension of its file name (after the last ".", when that is not the
// first character), compared in lower case; nullopt for any other name.
std::optional<std::string_view> video_mime_type(std::string_view file_name);

}  // namespace corvane::shopping
