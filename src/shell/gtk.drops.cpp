#include "shell/gtk.drops.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/drop_events.hpp"
#include "shell/toolkit_guard.hpp"

namespace corvane::shell::gtk {

namespace {

constexpr const char* kSiteKey = "corvane-drops";
// The targets by which a drag says it carries links (local files are links too).
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kNetscapeUrl = "_NETSCAPE_URL";

// A handler that failed leaves the drag as it was.
constexpr ToolkitGuard guarded{"drops"};

// A reference of our own to a drag, so that a later drag can never be taken for it by its address.
class DragRef {
 public:
  DragRef() = default;
  DragRef(const DragRef&) = delete;
  DragRef& operator=(const DragRef&) = delete;
  ~DragRef() { reset(); }

  GdkDragContext* get() const { return context_; }
  void reset(GdkDragContext* context = nullptr) {
    if (context != nullptr) g_object_ref(context);
    if (context_ != nullptr) g_object_unref(context_);
    context_ = context;
  }

 private:
  GdkDragContext* context_ = nullptr;
};

bool offers(GdkDragContext* context, const char* target) {
  const GdkAtom wanted = gdk_atom_intern_static_string(target);
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == wanted) return true;
  }
  return false;
}

// The links a selection carries: every entry of a URI list, or the address line of a browser's link.
std::vector<std::string> links_of(GtkSelectionData* selection) {
  std::vector<std::string> out;
  if (gchar** uris = gtk_selection_data_get_uris(selection); uris != nullptr) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) out.emplace_back(*uri);
    g_strfreev(uris);
    return out;
  }
  const GdkAtom target = gtk_selection_data_get_target(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (target == gdk_atom_intern_static_string(kNetscapeUrl) && length > 0) {
    const std::string_view text(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                                static_cast<std::size_t>(length));
    std::string_view line = text.substr(0, text.find('\n'));
    line = text::trim(line);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Files of this machine only: a file address naming another host is not one of the user's files here.
std::vector<std::string> local_paths(const std::vector<std::string>& links) {
  std::vector<std::string> out;
  for (const std::string& link : links) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(link.c_str(), &host, nullptr);
    const bool local =
        path != nullptr && (host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0);
    // The page gets text: a name that is not UTF-8 arrives in its display form.
    if (local) out.push_back(text::lossy_utf8(path));
    g_free(path);
    g_free(host);
  }
  return out;
}

// One spelling per address, so that the engine's copy of a dropped link compares equal to the dragged one.
std::string comparable(const std::string& uri) {
  GUri* parsed =
      g_uri_parse(uri.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (parsed == nullptr) return uri;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  const char* host = g_uri_get_host(parsed);
  gchar* lower_host = host != nullptr ? g_ascii_strdown(host, -1) : nullptr;
  gchar* text = g_uri_join(G_URI_FLAGS_ENCODED, scheme, g_uri_get_userinfo(parsed), lower_host, g_uri_get_port(parsed),
                           g_uri_get_path(parsed), g_uri_get_query(parsed), g_uri_get_fragment(parsed));
  std::string out = text != nullptr ? text : uri;
  g_free(text);
  g_free(lower_host);
  g_free(scheme);
  g_uri_unref(parsed);
  return out;
}

class DropSite;
DropSite* site_of(GtkWidget* view) { return static_cast<DropSite*>(g_object_get_data(G_OBJECT(view), kSiteKey)); }

// What a drag of the shell's own turned out to carry.
enum class Carries { unknown, files, nothing_local };

class DropSite {
 public:
  DropSite(GtkWidget* view, bool shell_handles_files, EventSink& events)
      : view_(view), shell_handles_files_(shell_handles_files), events_(events) {}

  gboolean motion(GdkDragContext* context, int x, int y, guint time) {
    if (!shells(context)) {
      engine_drag(context);
      return FALSE;
    }
    if (drag_.get() != context) begin(context);
    at_ = content_point(x, y);
    switch (carries_) {
      case Carries::unknown:
        // The answer to this position waits for the data.
        ask(context, time);
        break;
      case Carries::files:
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        emit(kFileDropHover);
        break;
      case Carries::nothing_local:
        gdk_drag_status(context, GdkDragAction(0), time);
        break;
    }
    return TRUE;
  }

  // True when the data was the shell's and the engine must not see it.
  bool data(GdkDragContext* context, GtkSelectionData* selection, guint time) {
    if (context == engine_.get()) {
      for (std::string& link : links_of(selection)) engine_links_.push_back(comparable(link));
      return false;
    }
    if (context != drag_.get()) return false;
    paths_ = local_paths(links_of(selection));
    carries_ = paths_.empty() ? Carries::nothing_local : Carries::files;
    if (dropped_) {
      finish(time);
    } else {
      gdk_drag_status(context, carries_ == Carries::files ? GDK_ACTION_COPY : GdkDragAction(0), time);
      if (carries_ == Carries::files) emit(kFileDropHover);
    }
    return true;
  }

  void leave(GdkDragContext* context) {
    if (context != drag_.get()) return;
    // The toolkit also says "leave" just before a drop, so whether the drag went away is only known
    // once the drop would have been handled.
    struct Left {
      GtkWidget* view;
      GdkDragContext* context;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          const auto* left = static_cast<Left*>(data);
          if (DropSite* site = site_of(left->view)) guarded("the end of a drag", [&] { site->left(left->context); });
          return G_SOURCE_REMOVE;
        },
        new Left{GTK_WIDGET(g_object_ref(view_)), GDK_DRAG_CONTEXT(g_object_ref(context))},
        [](gpointer data) {
          const auto* left = static_cast<Left*>(data);
          g_object_unref(left->context);
          g_object_unref(left->view);
          delete left;
        });
  }

  gboolean drop(GdkDragContext* context, int x, int y, guint time) {
    if (context != drag_.get()) {
      if (context == engine_.get()) engine_dropped_ = true;
      return FALSE;
    }
    dropped_ = true;
    at_ = content_point(x, y);
    if (carries_ == Carries::unknown) {
      ask(context, time);
    } else {
      finish(time);
    }
    return TRUE;
  }

  bool engine_dropped(const char* uri) {
    if (!engine_dropped_) return false;
    const std::string target = comparable(uri);
    for (const std::string& link : engine_links_) {
      if (link != target) continue;
      forget_engine_drop();
      return true;
    }
    return false;
  }

  // Once the user acts again, or another page is shown, a load of the same address is the page's own.
  void forget_engine_drop() { engine_dropped_ = false; }

 private:
  // Drags from other programs that carry links or files; those that start in the page are the page's.
  bool shells(GdkDragContext* context) const {
    if (!shell_handles_files_ || gtk_drag_get_source_widget(context) != nullptr) return false;
    return offers(context, kUriList) || offers(context, kNetscapeUrl);
  }

  void engine_drag(GdkDragContext* context) {
    if (engine_.get() == context) return;
    engine_.reset(context);
    engine_links_.clear();
    forget_engine_drop();
  }

  void begin(GdkDragContext* context) {
    // A drop still waiting for its data when another drag arrives is over.
    if (drag_.get() != nullptr && dropped_) gtk_drag_finish(drag_.get(), FALSE, FALSE, GDK_CURRENT_TIME);
    drag_.reset(context);
    carries_ = Carries::unknown;
    asked_ = false;
    dropped_ = false;
    paths_.clear();
  }

  void ask(GdkDragContext* context, guint time) {
    if (asked_) return;
    asked_ = true;
    const char* target = offers(context, kUriList) ? kUriList : kNetscapeUrl;
    gtk_drag_get_data(view_, context, gdk_atom_intern_static_string(target), time);
  }

  void finish(guint time) {
    const bool files = carries_ == Carries::files;
    if (files) emit(kFileDrop);
    gtk_drag_finish(drag_.get(), files, FALSE, time);
    drag_.reset();
  }

  void left(GdkDragContext* context) {
    if (context != drag_.get() || dropped_) return;
    if (carries_ == Carries::files) emit(kFileDropCancelled);
    drag_.reset();
  }

  struct Point {
    int x = 0;
    int y = 0;
  };

  // Where the page is drawn is where the window's content starts; the page API counts physical pixels.
  Point content_point(int x, int y) const {
    GtkWidget* top = gtk_widget_get_toplevel(view_);
    int cx = x, cy = y;
    if (top != view_) gtk_widget_translate_coordinates(view_, top, x, y, &cx, &cy);
    const int scale = gtk_widget_get_scale_factor(view_);
    return {cx * scale, cy * scale};
  }

  void emit(std::string_view name) {
    const FileDropPayload payload{paths_, {at_.x, at_.y}};
    if (auto refused = events_.emit(name, json::dump(json::to_ordered_json(payload)))) {
      logf("[drops] {} was not sent: {}", name, *refused);
    }
  }

  GtkWidget* view_;
  const bool shell_handles_files_;
  EventSink& events_;

  DragRef drag_;
  Carries carries_ = Carries::unknown;
  bool asked_ = false;
  bool dropped_ = false;
  std::vector<std::string> paths_;
  Point at_;

  DragRef engine_;
  std::vector<std::string> engine_links_;
  bool engine_dropped_ = false;
};

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  gboolean handled = FALSE;
  guarded("a drag", [&] { handled = static_cast<DropSite*>(data)->motion(context, x, y, time); });
  return handled;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  bool ours = false;
  guarded("a drag's data", [&] { ours = static_cast<DropSite*>(data)->data(context, selection, time); });
  if (ours) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  guarded("a drag", [&] { static_cast<DropSite*>(data)->leave(context); });
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  gboolean handled = FALSE;
  guarded("a drop", [&] { handled = static_cast<DropSite*>(data)->drop(context, x, y, time); });
  return handled;
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<DropSite*>(data)->forget_engine_drop();
  return FALSE;
}

}  // namespace

void attach_drops(GtkWidget* view, bool shell_handles_files, EventSink& events) {
  auto* site = new DropSite(view, shell_handles_files, events);
  g_object_set_data_full(G_OBJECT(view), kSiteKey, site, [](gpointer data) { delete static_cast<DropSite*>(data); });
  // The engine takes drags in handlers that run after these, so a drag answered here never reaches it.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), site);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), site);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), site);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), site);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), site);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), site);
}

bool dropped_link(GtkWidget* view, const char* uri) {
  DropSite* site = site_of(view);
  return site != nullptr && site->engine_dropped(uri);
}

void forget_drop(GtkWidget* view) {
  if (DropSite* site = site_of(view)) site->forget_engine_drop();
}

}  // namespace corvane::shell::gtk
