// The clip-edit commands' page arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/fields.hpp"
#include "shell/command.hpp"

namespace corvane::clip_edit {

using shell::key;

// One kept time range, in seconds: an object {start, end} or a two-element array [start, end].
struct ClipSegment {
  // Seconds; nothing here requires end to exceed start.
  double start = 0;
  double end = 0;

  static constexpr std::string_view record_name = "ClipSegment";
  static constexpr auto fields =
      std::tuple{json::field("start", &ClipSegment::start), json::field("end", &ClipSegment::end)};
};

// Used by commands that need only the source, such as probe_clip_edit_video_fps.
struct VideoPathArgs {
  std::string path;
  static constexpr auto keys = std::tuple{key("path", &VideoPathArgs::path)};
};

// Used by both export_clip_edit_video and create_clip_edit_preview_video.
struct SegmentsArgs {
  std::string path;
  std::vector<ClipSegment> segments;
  static constexpr auto keys = std::tuple{key("path", &SegmentsArgs::path), key("segments", &SegmentsArgs::segments)};
};

struct PreviewFileArgs {
  std::string path;
  std::vector<ClipSegment> segments;
  // Absent counts as false; true changes the preview file name to proxy_preview and appends the
  // "proxy" renderer argument.
  std::optional<bool> proxy;
  static constexpr auto keys =
      std::tuple{key("path", &PreviewFileArgs::path), key("segments", &PreviewFileArgs::segments),
                 key("proxy", &PreviewFileArgs::proxy)};
};

struct SourceProxyArgs {
  std::string path;
  // Absent takes kSourceProxyDefaultHeight, and any value is clamped to the min and max heights;
  // the width is height×16/9 clamped to 426..1920, so 720 gives 1280.
  std::optional<std::uint32_t> target_height;
  static constexpr auto keys =
      std::tuple{key("path", &SourceProxyArgs::path), key("targetHeight", &SourceProxyArgs::target_height)};
};

// The path is trimmed and must name an existing file, which is copied as is rather than rendered
// again.
struct CachedExportArgs {
  std::string preview_path;
  static constexpr auto keys = std::tuple{key("previewPath", &CachedExportArgs::preview_path)};
};

}  // namespace corvane::clip_edit
