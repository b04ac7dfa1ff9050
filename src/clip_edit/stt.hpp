// A local media file's audio for speech-to-text, as base64: a video's audio extracted to MP3, any other
// file as it is, within the speech service's 25 MB limit.
#pragma once

#include <cstdint>
#include <string>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

inline constexpr std::uint64_t kSttLimitBytes = 25ull * 1024 * 1024;

Result<std::string> read_clip_edit_video_file_for_stt(const VideoPathArgs& args);

}  // namespace corvane::clip_edit
