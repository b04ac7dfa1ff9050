// Internal to the WebKitGTK backend: wires the page bridge into a web view.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_handle.hpp"

namespace corvane::platform::wkg {

// Event-loop thread, after the view exists and before its first load.
void attach_page_bridge(WebKitWebView* view, shell::AppHandle* app);

}  // namespace corvane::platform::wkg
