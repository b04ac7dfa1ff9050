// Internal to the GTK backend: what a drag dropped on the window does.
//
// With the shell's own handling on, a drag from another program that carries links or files is the
// shell's, not the view's: local files reach the page as the events file-drop-hover, file-drop and
// file-drop-cancelled ({"paths": [...], "position": {"x", "y"}}, the position in the window's content
// coordinates, in physical pixels), and anything else it carries is refused. Drags that start in the page
// itself, drags of plain text, and every drag when the handling is off, stay the view's own. Whoever
// handles it, a drop never takes the window to another page: the view's navigation handler asks
// dropped_link before it loads anything.
#pragma once

#include <gtk/gtk.h>

#include "shell/events.hpp"

namespace corvane::shell::gtk {

// Event-loop thread, once, before the view is shown. `events` outlives the view.
void attach_drops(GtkWidget* view, bool shell_handles_files, EventSink& events);

// Event-loop thread. True when `uri` is a link that the last drop left to the view's own handling carried,
// and the user has not acted since: a load of it is that drop, not the page's. Answers true only once.
bool dropped_link(GtkWidget* view, const char* uri);

// Event-loop thread. Another page is shown: from now on a load of a dropped link is the page's own.
void forget_drop(GtkWidget* view);

}  // namespace corvane::shell::gtk
