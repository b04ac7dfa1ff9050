/*
 * Answers the page's window commands from GTK. Each entry of the command table runs on the event
 * loop and wraps either a Query for query() or one of two handlers of its own. query() finds the
 * view's toplevel window, reads toolkit state and multiplies logical values by the widget's
 * integer scale factor to report physical pixels. monitor_from_point goes the other way, dividing
 * the page's coordinates by that factor before asking the display. A view whose widget sits in no
 * window fails each of these with "the window is gone".
 */
#include "shell/gtk.window_queries.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <tuple>

namespace corvane::shell::gtk {

namespace {

// Callers pass values already scaled to physical pixels; these only give them their JSON keys.
Json point(double x, double y) { return Json{{"x", x}, {"y", y}}; }
Json size(double w, double h) { return Json{{"width", w}, {"height", h}}; }

// A null monitor gives an empty Json. Otherwise the geometry and work area are scaled by the
// monitor's own factor, so a 1920x1080 monitor at scale 2 reports a size of 3840x2160. The name is
// the model, or empty when GDK has none.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return Json();
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model != nullptr ? Json(model) : Json()},
      {"position", point(geometry.x * scale, geometry.y * scale)},
      {"size", size(geometry.width * scale, geometry.height * scale)},
      {"scaleFactor", static_cast<double>(scale)},
      {"workArea",
       {{"position", point(work.x * scale, work.y * scale)}, {"size", size(work.width * scale, work.height * scale)}}}};
}

// The keys tuple binds the payload's "x" and "y" to these members; one the page leaves out stays
// empty and counts as 0 below.
struct PointArgs {
  std::optional<double> x;
  std::optional<double> y;
  static constexpr auto keys = std::tuple{key("x", &PointArgs::x), key("y", &PointArgs::y)};
};

// The page sends physical pixels and GDK expects logical ones, so each coordinate is divided by
// the window's scale: x = 3000 at scale 2 asks for 1500.
Result<Json> monitor_from_point(const CallerPage& page, const PointArgs& args) {
  GtkWindow* w = view_of(page).window();
  if (w == nullptr) return fail("the window is gone");
  GtkWidget* widget = GTK_WIDGET(w);
  const double scale = gtk_widget_get_scale_factor(widget);
  // The page may send any number; one past the int range has no defined conversion.
  const auto coordinate = [scale](std::optional<double> v) {
    // After clamping, the cast truncates toward zero, so 1500.7 becomes 1500.
    constexpr double lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v.value_or(0) / scale, lowest, highest));
  };
  return monitor_json(
      gdk_display_get_monitor_at_point(gtk_widget_get_display(widget), coordinate(args.x), coordinate(args.y)));
}

// Only a resizable window is changed; a fixed-size one still gets a success answer. Which way it
// flips depends on the maximized state at the moment of the call.
Status toggle_maximize(const CallerPage& page) {
  GtkWindow* w = view_of(page).window();
  if (w == nullptr) return fail("the window is gone");
  if (gtk_window_get_resizable(w)) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  }
  return {};
}

// Every entry runs on the event-loop thread. is_maximizable answers with the resizable query, the
// same condition toggle_maximize checks before it acts.
constexpr std::array window_commands{
    on_loop(command<&answer_query<Query::title>>("plugin:window|title")),
    on_loop(command<&answer_query<Query::scale_factor>>("plugin:window|scale_factor")),
    on_loop(command<&answer_query<Query::all_windows>>("plugin:window|get_all_windows")),
    on_loop(command<&answer_query<Query::maximized>>("plugin:window|is_maximized")),
    on_loop(command<&answer_query<Query::minimized>>("plugin:window|is_minimized")),
    on_loop(command<&answer_query<Query::fullscreen>>("plugin:window|is_fullscreen")),
    on_loop(command<&answer_query<Query::focused>>("plugin:window|is_focused")),
    on_loop(command<&answer_query<Query::decorated>>("plugin:window|is_decorated")),
    on_loop(command<&answer_query<Query::resizable>>("plugin:window|is_resizable")),
    on_loop(command<&answer_query<Query::resizable>>("plugin:window|is_maximizable")),
    on_loop(command<&answer_query<Query::minimizable>>("plugin:window|is_minimizable")),
    on_loop(command<&answer_query<Query::closable>>("plugin:window|is_closable")),
    on_loop(command<&answer_query<Query::visible>>("plugin:window|is_visible")),
    on_loop(command<&answer_query<Query::enabled>>("plugin:window|is_enabled")),
    on_loop(command<&answer_query<Query::always_on_top>>("plugin:window|is_always_on_top")),
    on_loop(command<&answer_query<Query::theme>>("plugin:window|theme")),
    on_loop(command<&answer_query<Query::inner_size>>("plugin:window|inner_size")),
    on_loop(command<&answer_query<Query::outer_size>>("plugin:window|outer_size")),
    on_loop(command<&answer_query<Query::inner_position>>("plugin:window|inner_position")),
    on_loop(command<&answer_query<Query::outer_position>>("plugin:window|outer_position")),
    on_loop(command<&answer_query<Query::cursor_position>>("plugin:window|cursor_position")),
    on_loop(command<&answer_query<Query::current_monitor>>("plugin:window|current_monitor")),
    on_loop(command<&answer_query<Query::primary_monitor>>("plugin:window|primary_monitor")),
    on_loop(command<&answer_query<Query::available_monitors>>("plugin:window|available_monitors")),
    on_loop(command<&monitor_from_point>("plugin:window|monitor_from_point")),
    on_loop(command<&toggle_maximize>("plugin:window|internal_toggle_maximize")),
};

}  // namespace

// When the widget is in no window, its toplevel is not a GtkWindow and the result is null.
GtkWindow* ToolkitView::window() const {
  GtkWidget* top = gtk_widget_get_toplevel(widget());
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

Result<Json> query(const ToolkitView& view, Query q) {
  GtkWindow* w = view.window();
  if (w == nullptr) return fail("the window is gone");
  GtkWidget* widget = GTK_WIDGET(w);
  GtkWidget* web = view.widget();
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before the GdkWindow exists the state is zero, so minimized, fullscreen and always-on-top read
  // false. The frame and origin also stay zero, so sizes and positions come out as 0.
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  const double scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkRectangle frame{0, 0, 0, 0};
  int x = 0, y = 0;
  switch (q) {
    case Query::title:
      // A window without a title answers with the empty string.
      return Json(gtk_window_get_title(w) != nullptr ? gtk_window_get_title(w) : "");
    case Query::scale_factor:
      return Json(scale);
    case Query::all_windows:
      // Only one window is ever reported, labelled "main".
      return Json::array({"main"});
    case Query::maximized:
      return Json(static_cast<bool>(gtk_window_is_maximized(w)));
    case Query::minimized:
      return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    case Query::fullscreen:
      return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    case Query::focused:
      return Json(static_cast<bool>(gtk_window_is_active(w)));
    case Query::decorated:
      return Json(static_cast<bool>(gtk_window_get_decorated(w)));
    case Query::resizable:
      return Json(static_cast<bool>(gtk_window_get_resizable(w)));
    case Query::minimizable:
      // Always true; no toolkit state is read.
      return Json(true);
    case Query::closable:
      return Json(static_cast<bool>(gtk_window_get_deletable(w)));
    case Query::visible:
      return Json(static_cast<bool>(gtk_widget_get_visible(widget)));
    case Query::enabled:
      return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    case Query::always_on_top:
      return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    case Query::theme: {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return Json(dark ? "dark" : "light");
    }
    // Both queries measure the web widget's allocation, not the window around it.
    case Query::inner_size:
    case Query::webview_size:
      return size(gtk_widget_get_allocated_width(web) * scale, gtk_widget_get_allocated_height(web) * scale);
    case Query::outer_size:
      // The frame extents include the window decorations, so this can be larger than inner_size.
      if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
      return size(frame.width * scale, frame.height * scale);
    case Query::inner_position:
      if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
      return point(x * scale, y * scale);
    case Query::outer_position:
      if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
      return point(frame.x * scale, frame.y * scale);
    case Query::cursor_position:
      // The pointer position is read in root-window coordinates of the default seat, then scaled
      // like the other points.
      gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
      return point(x * scale, y * scale);
    case Query::current_monitor:
      return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json();
    case Query::primary_monitor:
      return monitor_json(gdk_display_get_primary_monitor(display));
    case Query::available_monitors: {
      Json list = Json::array();
      // The monitor count is read again on each pass.
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      }
      return list;
    }
    case Query::all_webviews:
      return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
    case Query::webview_position:
      // When the web widget is its own toplevel, x and y stay 0. Otherwise they become its offset
      // within the window.
      if (gtk_widget_get_toplevel(web) != web) gtk_widget_translate_coordinates(web, widget, 0, 0, &x, &y);
      return point(x * scale, y * scale);
  }
  // Reached only for a Query value outside the enumeration.
  return Json();
}

// Relies on the call's host being a PageProtocol whose view is a ToolkitView. The casts do not
// check this.
ToolkitView& view_of(const CallerPage& page) {
  return static_cast<ToolkitView&>(static_cast<PageProtocol&>(page.host).view());
}

// The span refers to the static table, so it stays valid for the whole run.
std::span<const Builtin> window_group() { return window_commands; }

}  // namespace corvane::shell::gtk
