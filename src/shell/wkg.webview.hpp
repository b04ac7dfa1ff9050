// Internal to the WebKitGTK backend: the web view of the application's window, handed to the window as the
// toolkit widget it is, so that the window's code needs none of the engine's headers.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/shell.hpp"

namespace corvane::shell::wkg {

// Event-loop thread, once. A web view whose website data (cookies included) persists in the per-user data
// and cache folders named after the application's identifier, navigation to local files and loads of
// what was dropped on the view refused (gtk.drops.hpp), links that ask for a new window handed to the
// system's default handler, and the page bridge attached (wkg.page_bridge.hpp).
GtkWidget* create_web_view(Application& app);

// Event-loop thread.
void load(GtkWidget* view, const std::string& url);

}  // namespace corvane::shell::wkg
