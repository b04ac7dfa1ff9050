// The shopping-shorts commands' page arguments and records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/fields.hpp"
#include "shell/command.hpp"

namespace corvane::shopping {

using json::field;
using shell::key;

struct VideoPathArgs {
  std::string path;
  static constexpr auto keys = std::tuple{key("path", &VideoPathArgs::path)};
};

struct TtsPlaybackArgs {
  std::string source_url;
  std::string output_dir;
  double playback_rate = 0;
  static constexpr auto keys = std::tuple{key("sourceUrl", &TtsPlaybackArgs::source_url),
                                          key("outputDir", &TtsPlaybackArgs::output_dir),
                                          key("playbackRate", &TtsPlaybackArgs::playback_rate)};
};

struct PrepareVideoArgs {
  std::string path;
  std::optional<std::uint32_t> target_height;
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto keys = std::tuple{key("path", &PrepareVideoArgs::path),
                                          key("targetHeight", &PrepareVideoArgs::target_height),
                                          key("maxBytes", &PrepareVideoArgs::max_bytes)};
};

struct BlurArgs {
  std::string path;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::optional<std::int32_t> blur;
  std::optional<std::int32_t> power;
  static constexpr auto keys = std::tuple{key("path", &BlurArgs::path),     key("x", &BlurArgs::x),
                                          key("y", &BlurArgs::y),           key("width", &BlurArgs::width),
                                          key("height", &BlurArgs::height), key("blur", &BlurArgs::blur),
                                          key("power", &BlurArgs::power)};
};

// camelCase keys only; the array form holds all nine values.
struct ShoppingGeminiAnalyzeUploadArgs {
  std::string path;
  std::optional<std::string> api_url;
  std::string auth_token;
  std::string job_id;
  std::optional<std::string> source_url;
  std::optional<std::string> download_path;
  std::optional<std::int32_t> slot_index;
  std::optional<std::uint32_t> target_height;
  std::optional<std::uint64_t> max_bytes;

  using A = ShoppingGeminiAnalyzeUploadArgs;
  static constexpr std::string_view record_name = "ShoppingGeminiAnalyzeUploadArgs";
  static constexpr bool exact_array = true;
  static constexpr auto fields = std::tuple{
      field("path", &A::path),
      field("apiUrl", &A::api_url),
      field("authToken", &A::auth_token),
      field("jobId", &A::job_id),
      field("sourceUrl", &A::source_url),
      field("downloadPath", &A::download_path),
      field("slotIndex", &A::slot_index),
      field("targetHeight", &A::target_height),
      field("maxBytes", &A::max_bytes),
  };
};

}  // namespace corvane::shopping
