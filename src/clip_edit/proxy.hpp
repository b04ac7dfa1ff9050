// Light proxies of source videos for editing: H.264/AAC at 30 fps and a bounded height, cached in the
// program's cache folder under a key of the source's path, size, modification time and the height.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clip_edit/commands.hpp"
#include "core/result.hpp"

namespace corvane::clip_edit {

// One way of encoding the proxy's video, tried in table order until one works.
struct SourceProxyEncoder {
  std::string label;                    // for the log only
  std::vector<std::string> video_args;  // ffmpeg's video-encoder options
};

// The hardware encoder first, the software encoder as fallback.
const std::vector<SourceProxyEncoder>& default_source_proxy_encoders();

inline constexpr std::uint32_t kSourceProxyMinHeight = 240;
inline constexpr std::uint32_t kSourceProxyMaxHeight = 1080;
inline constexpr std::uint32_t kSourceProxyDefaultHeight = 480;

struct ProxySize {
  std::uint32_t height = 0;  // the requested height clamped to 240..1080 (480 when none)
  std::uint32_t width = 0;   // height × 16/9 rounded, clamped to 426..1920: the bound for wide sources
};
ProxySize source_proxy_size(std::optional<std::uint32_t> target_height);

// SipHash-1-3 under the all-zero key.
std::uint64_t siphash13(std::string_view bytes);

// The cache key of a source: its path lower-cased (full Unicode mapping), size, modification time
// (nanoseconds since the epoch) and the proxy height.
std::uint64_t source_proxy_key(std::string_view path, std::uint64_t size, std::uint64_t mtime_ns, std::uint32_t height);

// ffmpeg's -vf text: scaled down to the bound that applies, never up, to even sizes (the H.264
// encoders refuse odd ones), then 30 fps in 4:2:0.
std::string source_proxy_filter(const ProxySize& size);

// The full ffmpeg argument list of one attempt; `input` is the name ffmpeg opens the source by.
Result<std::vector<std::string>> source_proxy_args(std::string_view input, const ProxySize& size,
                                                   const SourceProxyEncoder& encoder,
                                                   const std::filesystem::path& build_file);

// The cached proxy's path, encoded first when the cache has none. Logs each encoder it tries and each
// that failed.
Result<std::string> build_clip_edit_source_proxy(
    std::string_view path, std::optional<std::uint32_t> target_height,
    const std::vector<SourceProxyEncoder>& encoders = default_source_proxy_encoders());

Result<std::string> create_clip_edit_source_proxy_video_file(const SourceProxyArgs& args);

}  // namespace corvane::clip_edit
