// Internal to the WebKitGTK backend: the web view of the application's window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "config/app_context.hpp"

namespace corvane::shell::wkg {

// Event-loop thread. A web view whose website data (cookies included) persists in the per-user data
// and cache folders named after the application's identifier, navigation to local files and loads of
// what was dropped on the view refused (wkg.drops.hpp), and links that ask for a new window handed to the
// system's default handler. The page bridge adds the scripts.
WebKitWebView* create_web_view(const config::AppContext& context);

// Event-loop thread.
void load(WebKitWebView* view, const std::string& url);

}  // namespace corvane::shell::wkg
