#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "config/app_context.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/startup.hpp"
#include "shell/gtk.drops.hpp"
#include "shell/page_bridge.hpp"
#include "shell/toolkit_guard.hpp"
#include "shell/window.hpp"
#include "shell/wkg.webview.hpp"

// Last: the X library's macros (Status among them) would otherwise rewrite our own names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace corvane::shell {

namespace {

constexpr ToolkitGuard guarded{"shell", "ended abnormally"};

gboolean run_posted(gpointer data) {
  std::unique_ptr<runtime::Task> task(static_cast<runtime::Task*>(data));
  guarded("a task on the event loop", [&] { (*task)(); });
  return G_SOURCE_REMOVE;
}

// The first stop signal that came; the loop ends for it as it does when the window is closed. A later one
// changes nothing: the exit path is under way and bounded, and must still end the children.
int stop_signal = 0;

gboolean on_stop_signal(gpointer data) {
  if (stop_signal == 0) stop_signal = GPOINTER_TO_INT(data);
  // Outside the loop (the signal came before it ran) there is nothing to quit: run_window sees the
  // signal and does not enter it.
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// Set when another program destroyed the window: the toolkit then destroys the widget as it does when the
// window is closed, which ends the loop.
bool window_destroyed = false;

// The window's own id on the display, once it exists.
Window toplevel = 0;
int (*toolkit_x_error)(Display*, XErrorEvent*) = nullptr;

// The toolkit, or the web view, may still ask something of its window after another program destroyed it
// and before the window's end (queued ahead of the error) is read: the toolkit's handler would end the
// process at once, before the exit path. Any other error is the toolkit's to handle.
int on_x_error(Display* display, XErrorEvent* error) {
  const bool on_vanished_window = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (on_vanished_window && toplevel != 0 && error->resourceid == toplevel) return 0;
  return toolkit_x_error != nullptr ? toolkit_x_error(display, error) : 0;
}

void (*end_on_display_lost)(const LoopEnd&) = nullptr;
std::atomic_flag display_lost = ATOMIC_FLAG_INIT;

// Only what a thread stopped inside the X library may do: no toolkit call, the display being unusable.
// The exit path logs why, ends children, removes staged files and writes the log; none of it needs the
// display.
void on_display_lost(Display*, void*) {
  // Another thread that finds the connection gone too waits for the first one to end the process.
  if (display_lost.test_and_set()) {
    for (;;) pause();
  }
  end_on_display_lost(LoopEnd{LoopEnd::Cause::display_lost});
  std::_Exit(1);
}

// Replaces the toolkit's handler, which ends the process before a connection's own exit handler can
// run: each connection decides for itself (the toolkit's ends the program through its exit path, the
// input injection's only marks itself dead).
int on_io_error(Display*) { return 0; }

void set_default_icon(const config::Icon& icon) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

GtkWidget* create_window(const config::WindowConfig& cfg) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, cfg.label.c_str());
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorations);
  gtk_window_set_deletable(window, cfg.closable);
  gtk_window_set_accept_focus(window, cfg.focus);
  gtk_window_set_focus_on_map(window, cfg.focus);
  gtk_window_set_keep_above(window, cfg.always_on_top);
  gtk_window_set_keep_below(window, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, cfg.skip_taskbar);
  if (cfg.maximized) gtk_window_maximize(window);
  if (cfg.fullscreen) gtk_window_fullscreen(window);
  if (cfg.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Closing the one window ends the event loop, and with it the program.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // Only a destruction from outside comes as an event: the toolkit's own is already known to it.
  g_signal_connect(widget, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     window_destroyed = true;
                     return FALSE;
                   }),
                   nullptr);
  return widget;
}

// Once the window exists on the display: an error about it after another program destroyed it is the
// window's end, not the toolkit's.
void watch_for_destruction(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  toplevel = GDK_WINDOW_XID(window);
  toolkit_x_error = XSetErrorHandler(on_x_error);
}

}  // namespace

Status init_window_system() {
  // The program reads no command-line arguments, so the toolkit gets none either.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // The event-loop thread owns the default main context for the life of the process. Without that,
  // g_main_context_invoke from another thread before the loop starts (or after it ends) could take the
  // free context and run the task on the calling thread.
  g_main_context_acquire(nullptr);
  runtime::set_main_thread();
  runtime::set_main_dispatcher(
      [](runtime::Task task) { g_main_context_invoke(nullptr, run_posted, new runtime::Task(std::move(task))); });
  return {};
}

void end_when_display_lost(void (*end)(const LoopEnd&)) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  end_on_display_lost = end;
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), on_display_lost, nullptr);
}

LoopEnd run_window(shell::Application& app) {
  // Before the setup hook starts the first child. The toolkit's handler only marks the signal and wakes
  // the loop, which then runs on_stop_signal: no work of ours in a signal handler. A signal held since
  // start-up is delivered when released here.
  for (const int signal : platform::stop_signals()) {
    g_unix_signal_add(signal, on_stop_signal, GINT_TO_POINTER(signal));
  }
  platform::release_stop_signals();

  const config::AppContext& context = app.context();
  const config::WindowConfig& cfg = context.config.windows.front();
  set_default_icon(context.default_window_icon);

  GtkWidget* window = create_window(cfg);
  GtkWidget* view = wkg::create_web_view(app);
  platform::say_why_on_free_signals();
  gtk::attach_drops(view, cfg.file_drop_enabled, page_events());
  gtk_container_add(GTK_CONTAINER(window), view);
  if (cfg.visible) gtk_widget_show_all(window);
  gtk_widget_realize(window);
  watch_for_destruction(window);
  gtk_widget_grab_focus(view);

  // Before the first load, so that no page can send a command before the hook has run.
  app.run_setup();
  wkg::load(view, config::window_start_url(context.config, cfg).text());
  if (stop_signal == 0) gtk_main();
  if (stop_signal != 0) return LoopEnd{LoopEnd::Cause::stop_signal, stop_signal};
  return LoopEnd{window_destroyed ? LoopEnd::Cause::window_destroyed : LoopEnd::Cause::window_closed};
}

}  // namespace corvane::shell
