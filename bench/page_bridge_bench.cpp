// Page -> native -> page round trips: calls through the page bridge (the page API, the agent in its own
// script world, the access check, the dispatch's task and the answer on the GTK thread) beside calls of a
// bare reply handler that echoes at once, in the same run, as a ratio. A third kind, the relay, is the
// least any bridge of this shape costs: the page hands a text to a script of another world by a DOM
// event, that script posts it to a reply handler answering at once, and the answer comes back by a
// second event. The gap between the relay and the bare echo is the engine's, not ours.
//
// Run under a display: xvfb-run -a build/bench/page_bridge_bench
// The page clock is coarse, so calls are timed in batches of 200 and each batch's mean counts as the
// time of its calls.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/catalogue.hpp"
#include "bridge/state.hpp"
#include "config/app_context.hpp"
#include "config/build_config.hpp"
#include "core/log.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "shell/wkg.page_bridge.hpp"

namespace {

using namespace corvane;

constexpr int WARM_UP = 500;
constexpr int BATCHES = 100;
constexpr int BATCH = 200;

// Each call is an expression that makes one round trip and yields a promise; the report holds the
// median and p99 per call of each, under its name.
std::string page(const std::string& calls) {
  return fmt::format(R"(<!doctype html><script>
(async () => {{
  const calls = {calls};
  const report = {{}};
  const per = {{}};
  for (const [name, once] of Object.entries(calls)) {{
    for (let i = 0; i < {warm}; ++i) await once();
    per[name] = [];
  }}
  // Batches of the kinds take turns, so that a busy machine slows them alike.
  for (let b = 0; b < {batches}; ++b) {{
    for (const [name, once] of Object.entries(calls)) {{
      const t0 = performance.now();
      for (let i = 0; i < {batch}; ++i) await once();
      per[name].push((performance.now() - t0) / {batch});
    }}
  }}
  for (const [name, times] of Object.entries(per)) {{
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    report[name] = {{ median: at(0.5), p99: at(0.99) }};
  }}
  window.webkit.messageHandlers.report.postMessage(JSON.stringify(report));
}})().catch((e) => window.webkit.messageHandlers.report.postMessage(JSON.stringify({{ error: String(e), origin: location.origin, href: location.href }})));
</script>)",
                     fmt::arg("calls", calls), fmt::arg("warm", WARM_UP), fmt::arg("batches", BATCHES),
                     fmt::arg("batch", BATCH));
}

struct Result {
  std::string json;
};

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  static_cast<Result*>(data)->json = text;
  g_free(text);
  gtk_main_quit();
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// The relay's other side, in a script world of its own: it answers the way the page bridge does, with
// the reply's error message.
constexpr const char* RELAY_WORLD = "relay";
constexpr const char* RELAY_SCRIPT = R"(document.addEventListener('relay-call', function (e) {
  window.webkit.messageHandlers.relay.postMessage(e.detail).then(function () {}, function (err) {
    document.dispatchEvent(new CustomEvent('relay-answer', { detail: err.message }));
  });
});)";

gboolean on_relay(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_error_message(reply, "1\"x\"");
  return TRUE;
}

void add_relay(WebKitUserContentManager* scripts) {
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "relay", RELAY_WORLD);
  g_signal_connect(scripts, "script-message-with-reply-received::relay", G_CALLBACK(on_relay), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, RELAY_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

WebKitWebView* view_with_report(Result& result, GtkWidget*& window) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(scripts, "report");
  g_signal_connect(scripts, "script-message-received::report", G_CALLBACK(on_report), &result);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

// One page makes all four kinds of call: the bare echo through a reply handler of the page's own world,
// the relay through another world, and the page bridge's own command and built-in.
std::string run(shell::Application& app) {
  Result result;
  GtkWidget* window = nullptr;
  WebKitWebView* view = view_with_report(result, window);
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "echo", nullptr);
  g_signal_connect(scripts, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  add_relay(scripts);
  shell::wkg::attach_page_bridge(view, app);
  // Served as if from the web application's origin, which may call every command.
  const std::string origin = std::string(config::build_config().web_origin) + "/";
  const std::string calls =
      "{bare: () => window.webkit.messageHandlers.echo.postMessage('x'),"
      " relay: () => new Promise((done) => {"
      "   document.addEventListener('relay-answer', (e) => done(e.detail), { once: true });"
      "   document.dispatchEvent(new CustomEvent('relay-call', { detail: 'x' }));"
      " }),"
      " own: () => window.__CORVANE__.invoke('get_flow_bridge_config'),"
      " builtin: () => window.__CORVANE__.invoke('plugin:app|version')}";
  webkit_web_view_load_html(view, page(calls).c_str(), origin.c_str());
  gtk_main();
  gtk_widget_destroy(window);
  return result.json;
}

}  // namespace

int main() {
  if (auto started = shell::init_window_system(); !started) {
    log_line(started.error().message);
    return 1;
  }
  auto bridge = std::make_shared<bridge::FlowBridgeState>();
  bridge->config.token = "flow-bench";
  shell::Builder builder;
  builder.manage(bridge).events(&shell::page_events()).commands(app::command_catalogue());
  auto context = config::build_app_context();
  if (!context) {
    log_line(context.error().message);
    return 1;
  }
  auto app = builder.build(std::move(*context));
  // The command logs one line per call; the bench measures the bridge, not the terminal.
  set_log_sink([](std::string_view, void*) {}, nullptr);

  const std::string measured = run(*app);
  set_log_sink(nullptr, nullptr);
  const std::string& bare = measured;
  const std::string& bridged = measured;

  const auto median = [](const std::string& json, const std::string& name) {
    const auto at = json.find("\"" + name + "\":{\"median\":");
    return at == std::string::npos ? 0.0 : std::stod(json.substr(at + name.size() + 13));
  };
  log_line(fmt::format("page_bridge_bench: {} calls each, timed in batches of {}", BATCHES * BATCH, BATCH));
  log_line(fmt::format("  ms per call (bare = reply-handler echo): {}", measured));
  log_line(
      fmt::format("    own = get_flow_bridge_config (access check, task on the runtime, answer on the GTK thread)"));
  log_line(fmt::format("    builtin = plugin:app|version (access check, answered on the GTK thread)"));
  const double base = median(bare, "bare");
  if (base > 0) {
    log_line(fmt::format("  median ratio: own/bare {:.2f}, builtin/bare {:.2f}, relay/bare {:.2f}",
                         median(bridged, "own") / base, median(bridged, "builtin") / base,
                         median(bridged, "relay") / base));
  }
  // For bench/run.sh: BENCH|name|ours|reference|unit.
  log_line(fmt::format("BENCH|page round trip, own command vs bare echo, median|{:.4f}|{:.4f}|ms",
                       median(bridged, "own"), base));
  log_line(fmt::format("BENCH|page round trip, built-in vs bare echo, median|{:.4f}|{:.4f}|ms",
                       median(bridged, "builtin"), base));
  log_line(
      fmt::format("BENCH|page round trip, relay through another script world vs bare echo, median|{:.4f}|{:.4f}|ms",
                  median(bridged, "relay"), base));
  return 0;
}
