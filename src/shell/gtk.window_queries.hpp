// Internal to the GTK backend: what the page may ask of the window and of the view it is shown in (the
// window group's commands, the webview group's queries), answered from the toolkit. Sizes and positions
// are in physical pixels.
#pragma once

#include <gtk/gtk.h>

#include <span>

#include "shell/page_protocol.hpp"

namespace corvane::shell::gtk {

// The view that shows the page, as the toolkit sees it: the window backend's view of the page protocol.
class ToolkitView : public PageView {
 public:
  // The widget the page is drawn in.
  virtual GtkWidget* widget() const = 0;
  // The window the widget sits in; null once it has none.
  GtkWindow* window() const;
};

enum class Query {
  title,
  scale_factor,
  all_windows,
  maximized,
  minimized,
  fullscreen,
  focused,
  decorated,
  resizable,
  minimizable,
  closable,
  visible,
  enabled,
  always_on_top,
  theme,
  inner_size,
  outer_size,
  inner_position,
  outer_position,
  cursor_position,
  current_monitor,
  primary_monitor,
  available_monitors,
  all_webviews,
  webview_size,
  webview_position
};

// Event-loop thread. Fails once the view has no window.
Result<Json> query(const ToolkitView& view, Query q);

// The toolkit's commands run only for calls of the window's protocol, whose view is a ToolkitView.
ToolkitView& view_of(const CallerPage& page);

// A query in the command form of the group tables.
template <Query Q>
Result<Json> answer_query(const CallerPage& page) {
  return query(view_of(page), Q);
}

// The window group's commands.
std::span<const Builtin> window_group();

}  // namespace corvane::shell::gtk
