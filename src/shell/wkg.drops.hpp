// Internal to the WebKitGTK backend: what a drag dropped on the window does.
//
// With the shell's own handling on, a drag from another program that carries links or files is the
// shell's, not the engine's: local files reach the page as the events file-drop-hover, file-drop and
// file-drop-cancelled ({"paths": [...], "position": {"x", "y"}}, the position in the window's content
// coordinates, in physical pixels), and anything else it carries is refused. Drags that start in the page
// itself, drags of plain text, and every drag when the handling is off, stay the engine's. Whoever handles
// it, a drop never takes the window to another page.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/events.hpp"

namespace corvane::shell::wkg {

// Event-loop thread, once, before the view is shown. `events` outlives the view.
void attach_drops(WebKitWebView* view, bool shell_handles_files, EventSink& events);

// Event-loop thread, from the view's navigation decisions. True when the navigation is the engine
// loading what was just dropped on the view: the caller refuses it. A refusal answers only once.
bool drop_navigation(WebKitWebView* view, WebKitNavigationAction* action);

}  // namespace corvane::shell::wkg
