// The shopping-shorts commands: their page arguments, their answer records and their bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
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
  static constexpr auto keys =
      std::tuple{key("sourceUrl", &TtsPlaybackArgs::source_url), key("outputDir", &TtsPlaybackArgs::output_dir),
                 key("playbackRate", &TtsPlaybackArgs::playback_rate)};
};

struct PrepareVideoArgs {
  std::string path;
  std::optional<std::uint32_t> target_height;
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto keys =
      std::tuple{key("path", &PrepareVideoArgs::path), key("targetHeight", &PrepareVideoArgs::target_height),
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
  static constexpr auto keys =
      std::tuple{key("path", &BlurArgs::path),   key("x", &BlurArgs::x),           key("y", &BlurArgs::y),
                 key("width", &BlurArgs::width), key("height", &BlurArgs::height), key("blur", &BlurArgs::blur),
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

// A prepared analysis proxy, answered in declaration order.
struct PreparedShoppingVideo {
  std::string original_path;  // the source, trimmed
  std::string path;           // the proxy
  std::string file_name;
  std::uint64_t size = 0;  // proxy bytes: more than 0, at most the budget
  std::uint64_t original_size = 0;
  bool was_compressed = true;
  std::optional<double> duration_seconds;  // only a finite probe result above 0

  using P = PreparedShoppingVideo;
  static constexpr auto fields = std::tuple{
      field("original_path", &P::original_path),
      field("path", &P::path),
      field("file_name", &P::file_name),
      field("size", &P::size),
      field("original_size", &P::original_size),
      field("was_compressed", &P::was_compressed),
      field("duration_seconds", &P::duration_seconds),
  };
};

// The command bodies (see proxy.hpp, upload.hpp, blur.hpp, tts.hpp, video_files.hpp, download_dir.hpp).
Result<PreparedShoppingVideo> prepare_shopping_video_for_gemini(const PrepareVideoArgs& args);
Result<shell::Answer> analyze_shopping_video_file_for_gemini(const ShoppingGeminiAnalyzeUploadArgs& args);
Result<Json> shopping_blur_video_subtitle_area(const BlurArgs& args);
Result<Json> generate_shopping_tts_playback_audio(const TtsPlaybackArgs& args);
// Answers the record {base64, mime_type, file_name, size} (in that order), its text written as the page
// reads it (the size is the bytes read).
Result<shell::Answer> read_shopping_downloaded_video_file_for_gemini(const VideoPathArgs& args);
Result<bool> shopping_local_video_file_exists(const VideoPathArgs& args);
Result<std::optional<std::string>> get_shopping_shorts_download_dir();
Result<std::optional<std::string>> set_shopping_shorts_download_dir(const VideoPathArgs& args);

}  // namespace corvane::shopping
