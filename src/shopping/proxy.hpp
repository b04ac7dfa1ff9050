// The analysis proxy: a local video re-encoded (H.264/AAC MP4, at most `targetHeight` lines) to fit a byte
// budget, with one lower-rate retry, in a private folder in the program's cache folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shopping/commands.hpp"

namespace corvane::shopping {

// Every log line of the proxy and of the upload starts with this.
inline constexpr std::string_view kAnalyzeLog = "[shopping-overseas-shorts-mix/video/analyze desktop]";

inline constexpr std::string_view kProxyFolder = "shopping_gemini_video_proxy";
inline constexpr std::uint64_t kDefaultMaxBytes = 209'715'200;
inline constexpr std::uint32_t kLowestHeight = 360;
inline constexpr std::uint32_t kHighestHeight = 720;
// Proxies this old are removed when a preparation starts; younger ones may still be uploaded.
inline constexpr std::chrono::hours kProxyLifetime{24};

struct ProxyOptions {
  // The folder the proxy folder is made in; empty: the program's cache folder.
  std::filesystem::path parent_dir;
  // A probe still running after this is killed, and the duration counts as unknown.
  std::chrono::milliseconds probe_limit{60'000};
};

// 360..720, rounded down to even (x264 refuses odd heights); 720 when absent.
std::uint32_t settle_target_height(std::optional<std::uint32_t> target_height);

// The video bitrate in kbit/s for a budget and a probed duration.
std::uint64_t plan_bitrate_kbps(std::uint64_t max_bytes, std::optional<double> duration_seconds);

// The duration from ffprobe's readable output lines: the first line that is wholly a number decides.
std::optional<double> duration_from_lines(const std::vector<std::string>& lines);

// "proxy" is "shopping-gemini-720p-{ms}.mp4": the pattern the page knows, whatever the height.
bool is_proxy_file_name(std::string_view name);

// Start-up: removes the staged files of shopping children and downloads that a killed program left in the
// proxy folder (in the cache folder, or in the working folder kept in the runtime folder when there is no
// cache folder) and in the Downloads folder (where the TTS files go when the page names no folder).
// Returns how many were removed.
std::size_t remove_leftover_shopping_files();

// Checks the source, probes it and encodes the proxy. The error is the text the page is answered with.
Result<PreparedShoppingVideo> build_shopping_video_proxy(std::string_view path,
                                                         std::optional<std::uint32_t> target_height,
                                                         std::optional<std::uint64_t> max_bytes,
                                                         const ProxyOptions& options = {});

}  // namespace corvane::shopping
