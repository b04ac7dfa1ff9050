// Internal to the WebKitGTK backend: wires the page bridge into a web view.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace corvane::shell::wkg {

// Event-loop thread, after the view exists and before its first load.
void attach_page_bridge(WebKitWebView* view, Application& app);

}  // namespace corvane::shell::wkg
