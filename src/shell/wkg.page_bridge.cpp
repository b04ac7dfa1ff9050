#include "shell/wkg.page_bridge.hpp"

#include <gio/gio.h>
#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/access.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "shell/page_bridge.hpp"
#include "shell/wkg.local_files.hpp"
#include "shell/builtins.hpp"

namespace corvane::shell {

namespace {

constexpr const char* WORLD = "corvane-bridge";
constexpr const char* HANDLER = "corvane";

constexpr std::string_view PAGE_API =
#include "page_api.js.inc"
    ;
constexpr std::string_view PAGE_SHELL =
#include "page_shell.js.inc"
    ;
constexpr std::string_view PAGE_AGENT =
#include "page_agent.js.inc"
    ;

// 128 random bits from the system, as hex.
std::string new_invoke_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      log_line("[page-bridge] no random source for the invoke key");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  std::string key;
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    out = text != nullptr ? text : "";
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

Json point(double x, double y) { return Json{{"x", x}, {"y", y}}; }
Json size(double w, double h) { return Json{{"width", w}, {"height", h}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return Json();
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model != nullptr ? Json(model) : Json()},
              {"position", point(geometry.x * scale, geometry.y * scale)},
              {"size", size(geometry.width * scale, geometry.height * scale)},
              {"scaleFactor", static_cast<double>(scale)},
              {"workArea", {{"position", point(work.x * scale, work.y * scale)},
                            {"size", size(work.width * scale, work.height * scale)}}}};
}

class Bridge final : public shell::PageHost {
 public:
  Bridge(WebKitWebView* view, Application& app)
      : view_(view), key_(new_invoke_key()), router_(app.access(), app.commands(), app.handle(), *this) {}

  WebKitWebView* view() const { return view_; }
  const std::string& key() const { return key_; }
  const config::AccessAuthority& authority() const { return router_.authority(); }
  const std::string& committed_uri() const { return committed_uri_; }

  void committed(const char* uri) {
    committed_uri_ = uri != nullptr ? uri : "";
    page_.fetch_add(1);
    listeners_.clear();
    for (WebKitScriptMessageReply* reply : dropped_) webkit_script_message_reply_unref(reply);
    dropped_.clear();
  }

  // A call whose key was wrong gets no answer: its reply is kept unanswered until the page goes.
  void drop(WebKitScriptMessageReply* reply) {
    constexpr std::size_t most = 256;
    if (dropped_.size() >= most) {
      webkit_script_message_reply_unref(dropped_.front());
      dropped_.erase(dropped_.begin());
    }
    dropped_.push_back(webkit_script_message_reply_ref(reply));
  }

  void handle(shell::PageCall call) { router_.handle(std::move(call)); }

  bool listening(const std::string& event) const { return listeners_.contains(event); }

  // PageHost
  void listen(const std::string& event, std::uint64_t handler) override { listeners_[event].insert(handler); }
  void unlisten(const std::string& event, std::uint64_t handler) override {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(handler);
    if (it->second.empty()) listeners_.erase(it);
  }
  std::optional<shell::Reply> window_call(std::string_view command, const Json& args) override;
  std::optional<shell::Reply> webview_call(std::string_view command, const Json& args) override;
  Status open_default(const std::string& target) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "no default handler";
      g_clear_error(&error);
      return fail(std::move(text));
    }
    return {};
  }
  void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) override {
    runtime::post_to_main([this, page, channel, json = std::move(json)] {
      if (page != page_.load()) return;
      evaluate(fmt::format("window.__corvaneChannel({},{})", channel, json));
    });
  }
  std::uint64_t page_number() const override { return page_.load(); }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  GtkWindow* window() const {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

  WebKitWebView* view_;
  std::string key_;
  shell::PageCallRouter router_;
  std::string committed_uri_;
  std::atomic<std::uint64_t> page_{0};
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::vector<WebKitScriptMessageReply*> dropped_;
};

Bridge* the_bridge = nullptr;  // one window; lives as long as the process

std::optional<shell::Reply> Bridge::window_call(std::string_view command, const Json& args) {
  using shell::answer::boolean;
  GtkWindow* w = window();
  if (w == nullptr) return shell::Reply(fail("the window is gone"));
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  const double scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  auto reply = [](const Json& value) { return std::optional<shell::Reply>(shell::answer::value(value)); };
  auto flag = [](bool value) { return std::optional<shell::Reply>(boolean(value)); };

  if (command == "title") return reply(Json(gtk_window_get_title(w) != nullptr ? gtk_window_get_title(w) : ""));
  if (command == "scale_factor") return reply(Json(scale));
  if (command == "get_all_windows") return reply(Json::array({"main"}));
  if (command == "is_maximized") return flag(gtk_window_is_maximized(w));
  if (command == "is_minimized") return flag((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return flag((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_focused") return flag(gtk_window_is_active(w));
  if (command == "is_decorated") return flag(gtk_window_get_decorated(w));
  if (command == "is_resizable" || command == "is_maximizable") return flag(gtk_window_get_resizable(w));
  if (command == "is_minimizable") return flag(true);
  if (command == "is_closable") return flag(gtk_window_get_deletable(w));
  if (command == "is_visible") return flag(gtk_widget_get_visible(widget));
  if (command == "is_enabled") return flag(gtk_widget_get_sensitive(widget));
  if (command == "is_always_on_top") return flag((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply(Json(dark ? "dark" : "light"));
  }
  if (command == "inner_size") {
    return reply(size(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                      gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale));
  }
  if (command == "outer_size") {
    GdkRectangle frame{0, 0, 0, 0};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return reply(size(frame.width * scale, frame.height * scale));
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return reply(point(x * scale, y * scale));
  }
  if (command == "outer_position") {
    GdkRectangle frame{0, 0, 0, 0};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return reply(point(frame.x * scale, frame.y * scale));
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return reply(point(x * scale, y * scale));
  }
  if (command == "current_monitor") {
    return reply(gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json());
  }
  if (command == "primary_monitor") return reply(monitor_json(gdk_display_get_primary_monitor(display)));
  if (command == "available_monitors") {
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return reply(list);
  }
  if (command == "monitor_from_point") {
    const double x = args.is_object() ? args.value("x", 0.0) : 0.0;
    const double y = args.is_object() ? args.value("y", 0.0) : 0.0;
    return reply(monitor_json(
        gdk_display_get_monitor_at_point(display, static_cast<int>(x / scale), static_cast<int>(y / scale))));
  }
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(w)) {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    }
    return std::optional<shell::Reply>(shell::answer::null());
  }
  return std::nullopt;
}

std::optional<shell::Reply> Bridge::webview_call(std::string_view command, const Json&) {
  auto reply = [](const Json& value) { return std::optional<shell::Reply>(shell::answer::value(value)); };
  GtkWidget* widget = GTK_WIDGET(view_);
  const double scale = gtk_widget_get_scale_factor(widget);
  if (command == "get_all_webviews") return reply(Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}}));
  if (command == "webview_size") {
    return reply(size(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
  }
  if (command == "webview_position") {
    int x = 0, y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (top != widget) gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return reply(point(x * scale, y * scale));
  }
  if (command == "internal_toggle_devtools") {
    // Only builds that turned the developer extras on have an inspector to show.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (webkit_settings_get_enable_developer_extras(settings)) {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_attached_height(inspector) > 0) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
      }
    }
    return std::optional<shell::Reply>(shell::answer::null());
  }
  return std::nullopt;
}

// The answer goes back through the engine's reply object, which belongs to the calling document, so
// an answer can never reach a later page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void deliver(PendingReply pending, shell::Reply answer) {
  if (answer) {
    const std::string& text = answer.value();
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, answer.error().message.c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  const std::string claimed_origin = property_text(value, "o");
  std::string message = property_text(value, "m");
  const auto newline = message.find('\n');
  const auto head = newline == std::string::npos ? std::nullopt : json::parse(std::string_view(message).substr(0, newline));
  const std::string key = head && head->is_object() ? head->value("k", std::string()) : std::string();
  if (!same_text(key, bridge->key())) {
    log_line("[page-bridge] a call with a wrong invoke key was dropped");
    bridge->drop(reply);
    return TRUE;
  }
  shell::PageCall call;
  call.key = head->value("c", std::string());
  call.bytes = head->value("b", 0) == 1;
  call.payload_json = message.substr(newline + 1);
  message = std::string();
  call.page_uri = bridge->committed_uri();

  PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  call.respond = [pending](shell::Reply answer) {
    runtime::post_to_main([pending, answer = std::move(answer)]() mutable { deliver(pending, std::move(answer)); });
  };
  // The agent reports its frame's origin; a page that is no longer the committed one (a call sent
  // while a navigation commits) is answered as an unlisted page.
  if (url::parse_origin(claimed_origin) != url::parse_origin(call.page_uri)) call.page_uri = std::string();
  bridge->handle(std::move(call));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(data)->committed(webkit_web_view_get_uri(view));
}

void add_script(WebKitUserContentManager* scripts, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

class PageEvents final : public shell::EventSink {
 public:
  std::optional<std::string> emit(std::string_view name, std::string json_payload) override {
    // Only well-formed JSON ever becomes part of a script; it goes in as written, so records keep
    // their field order.
    if (!json::parse(json_payload)) return std::string("the event payload is not JSON");
    std::string script = fmt::format("window.__corvaneEvent({},{})", json::dump(Json(std::string(name))),
                                     json_payload);
    runtime::post_to_main([name = std::string(name), script = std::move(script)] {
      if (the_bridge == nullptr || !the_bridge->listening(name)) return;
      the_bridge->evaluate(script);
    });
    return std::nullopt;
  }
};

}  // namespace

shell::EventSink& page_events() {
  static PageEvents sink;
  return sink;
}

namespace wkg {

void attach_page_bridge(WebKitWebView* view, Application& app) {
  auto* bridge = new Bridge(view, app);
  the_bridge = bridge;

  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  std::string api(PAGE_API);
  const std::string placeholder = "__CORVANE_INVOKE_KEY__";
  api.replace(api.find(placeholder), placeholder.size(), bridge->key());
  add_script(scripts, api, nullptr);
  add_script(scripts, PAGE_SHELL, nullptr);
  add_script(scripts, PAGE_AGENT, WORLD);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, HANDLER, WORLD);
  g_signal_connect(scripts, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), bridge);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bridge);

  register_local_files(webkit_web_view_get_context(view), [bridge](WebKitWebView* asking, std::string_view origin) {
    if (asking != bridge->view()) return false;
    const auto& authority = bridge->authority();
    if (!config::capability_admits(authority, config::classify_origin(authority, bridge->committed_uri()), "main",
                                   "main")) {
      return false;
    }
    return origin.empty() || config::capability_admits(authority, config::classify_origin(authority, origin), "main", "main");
  });
}

}  // namespace wkg

}  // namespace corvane::shell
