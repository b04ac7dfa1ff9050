#include "shell/wkg.webview.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <string_view>

#include "config/own_folders.hpp"
#include "core/log.hpp"
#include "shell/builtins.hpp"
#include "shell/gtk.drops.hpp"
#include "shell/toolkit_guard.hpp"
#include "shell/wkg.page_bridge.hpp"

namespace corvane::shell::wkg {

namespace {

constexpr ToolkitGuard guarded{"shell", "ended abnormally"};

std::string uri_scheme(const char* uri) {
  gchar* scheme = g_uri_parse_scheme(uri);
  std::string out = scheme != nullptr ? scheme : "";
  g_free(scheme);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Web links, mail and telephone addresses that pass the shell's open rule go to the user's default
// handler, never to a program or helper the page chooses.
void open_with_default_handler(const char* uri) {
  if (!shell::open_target_allowed(uri)) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    logf("[shell] cannot open {} with the default handler: {}", log_value(uri, LOG_TEXT_MAX_BYTES),
         log_value(error != nullptr ? error->message : "", LOG_TEXT_MAX_BYTES));
    g_clear_error(&error);
  }
}

const char* request_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  return uri != nullptr ? uri : "";
}

// Whether the navigation is the engine loading what was just dropped on the view.
bool drop_navigation(WebKitWebView* view, WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr && gtk::dropped_link(GTK_WIDGET(view), uri);
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // One window only: a link that asks for a new one leaves the program instead.
      open_with_default_handler(request_uri(decision));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // A page link must never show local files in the window, and whatever is dropped on the window
      // must not take the web application away.
      if (uri_scheme(request_uri(decision)) == "file" ||
          drop_navigation(view, webkit_navigation_policy_decision_get_navigation_action(
                                    WEBKIT_NAVIGATION_POLICY_DECISION(decision)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // A decision that failed leaves the engine's default.
  gboolean decided = FALSE;
  guarded("a navigation decision", [&] { decided = decide_policy(view, decision, type); });
  return decided;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) gtk::forget_drop(GTK_WIDGET(view));
}

std::string per_user_folder(const std::filesystem::path& folder) {
  std::string out = folder.native();
  g_mkdir_with_parents(out.c_str(), 0700);
  return out;
}

}  // namespace

GtkWidget* create_web_view(Application& app) {
  const config::AppContext& context = app.context();
  // The same folders the commands keep pages away from (config/own_folders.hpp).
  const std::string data_dir = per_user_folder(config::web_data_dir());
  const std::string cache_dir = per_user_folder(config::web_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // WebKitGTK keeps cookies in memory unless told where to store them: without this the user would
  // be signed out of the web application at every start.
  const std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // The page bridge adds the global API scripts once it has the run's invoke key.
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();

  const config::WindowConfig& window = context.config.windows.front();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !window.javascript_disabled);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            scripts, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(scripts);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  attach_page_bridge(view, app);
  return GTK_WIDGET(view);
}

void load(GtkWidget* view, const std::string& url) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str()); }

}  // namespace corvane::shell::wkg
