// Internal to the WebKitGTK backend: the local-file protocol behind convertFileSrc.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace corvane::shell::wkg {

inline constexpr const char* LOCAL_FILE_SCHEME = "corvane-file";

// Whether the page shown in `view`, asking with this Origin header (empty when the request carries
// none), may read local files.
using LocalFileAdmits = std::function<bool(WebKitWebView* view, std::string_view origin_header)>;

// Event-loop thread, once per web context, before the first load.
void register_local_files(WebKitWebContext* context, LocalFileAdmits admits);

}  // namespace corvane::shell::wkg
