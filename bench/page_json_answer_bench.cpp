// A 30 MB JSON answer (a search reply of 400,000 results, made by a command of the bench) through a real
// page, while the page sends a quick get_flow_bridge_config every 100 ms and notes how long each waited.
// Beside it, in the same run: one JSON.parse of the same text on the page, which is how long the page
// would freeze if the answer came whole. Figures: the answer's wall time, the longest wait of a quick call,
// this process's peak resident growth, and the longest CPU stretch of the GTK thread between two 1 ms
// ticks.
//
// Run under a display: xvfb-run -a build-release/bench/page_json_answer_bench
// Target: the quick call's longest wait under 100 ms.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/state.hpp"
#include "config/app_context.hpp"
#include "config/build_config.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "shell/wkg.page_bridge.hpp"

namespace {

using namespace corvane;

constexpr int kResults = 400'000;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A search reply as the sidecars write them: 400,000 results of about 75 bytes, 30 MB in all. Written
// once; the command hands out a copy of its text, so that the figures are the bridge's.
const std::string& search_text() {
  static const std::string text = [] {
    Json results = Json::array();
    for (int i = 0; i < kResults; ++i) {
      results.push_back({{"id", fmt::format("vid{}", i)},
                         {"title", fmt::format("결과 {}", i)},
                         {"views", i * 37},
                         {"url", fmt::format("https://v.example/{}", i)}});
    }
    return json::dump(Json{{"success", true}, {"results", std::move(results)}});
  }();
  return text;
}

Result<shell::Answer> big_search() { return shell::Answer(search_text()); }

Result<Json> quick(bridge::FlowBridgeState&) { return Json{{"port", 17873}}; }

const shell::CommandEntry commands[]{
    shell::command<&big_search>("big_search"),
    shell::command<&quick>("get_flow_bridge_config"),
};

struct Page {
  std::string report;
  long resident_before = 0;
  double last_cpu = 0;
  double longest_cpu = 0;
};

gboolean tick(gpointer data) {
  auto* page = static_cast<Page*>(data);
  const double cpu = thread_cpu_ms();
  page->longest_cpu = std::max(page->longest_cpu, cpu - page->last_cpu);
  page->last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* page = static_cast<Page*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  const std::string got = text;
  g_free(text);
  if (got == "start") {
    page->resident_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    page->last_cpu = thread_cpu_ms();
    page->longest_cpu = 0;
    return;
  }
  page->report = got;
  gtk_main_quit();
}

constexpr const char* kPage = R"(<!doctype html><script>
(async () => {
  const api = window.__CORVANE__;
  await api.invoke('get_flow_bridge_config');
  window.webkit.messageHandlers.report.postMessage('start');
  await new Promise((r) => setTimeout(r, 50));
  let longest = 0, quick = 0, stop = false;
  const ticker = (async () => {
    while (!stop) {
      const t = performance.now();
      await api.invoke('get_flow_bridge_config');
      longest = Math.max(longest, performance.now() - t);
      ++quick;
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const pieces = [];
  let before = 0;
  window.addEventListener('__corvane_reply_body', () => { before = performance.now(); }, true);
  document.addEventListener('__corvane_reply_body', (e) => { pieces.push([before, performance.now() - before, e.detail.length]); });
  const t0 = performance.now();
  const answer = await api.invoke('big_search');
  const ms = performance.now() - t0;
  stop = true;
  await ticker;
  const text = JSON.stringify(answer);
  const t1 = performance.now();
  const again = JSON.parse(text);
  const parse = performance.now() - t1;
  window.webkit.messageHandlers.report.postMessage(JSON.stringify({
    pieces: pieces.length, handling: pieces.reduce((a, p) => a + p[1], 0), maxHandling: Math.max(...pieces.map((p) => p[1])),
    medianHandling: pieces.map((p) => p[1]).sort((a, b) => a - b)[pieces.length >> 1],
    firstPiece: pieces.length ? pieces[0][0] - t0 : 0, lastPiece: pieces.length ? pieces[pieces.length - 1][0] - t0 : 0,
    ms, longest, quick, parse, bytes: text.length, results: again.results.length, last: again.results[again.results.length - 1].id }));
})().catch((e) => window.webkit.messageHandlers.report.postMessage(JSON.stringify({ error: String(e) })));
</script>)";

}  // namespace

int main() {
  if (auto started = shell::init_window_system(); !started) {
    log_line(started.error().message);
    return 1;
  }
  auto bridge = std::make_shared<bridge::FlowBridgeState>();
  shell::Builder builder;
  builder.manage(bridge).events(&shell::page_events()).commands(commands);
  auto context = config::build_app_context();
  if (!context) {
    log_line(context.error().message);
    return 1;
  }
  auto app = builder.build(std::move(*context));
  log_line(fmt::format("page_json_answer_bench: the answer is {} bytes", search_text().size()));

  Page page;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(scripts, "report");
  g_signal_connect(scripts, "script-message-received::report", G_CALLBACK(on_report), &page);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  shell::wkg::attach_page_bridge(view, *app);
  const guint source = g_timeout_add(1, tick, &page);
  webkit_web_view_load_html(view, kPage, (std::string(config::build_config().web_origin) + "/").c_str());
  gtk_main();
  g_source_remove(source);
  const double grown_mib = static_cast<double>(status_kib("VmHWM:") - page.resident_before) / 1024.0;

  const auto report = json::parse(page.report);
  if (!report || !report->contains("ms") || (*report)["results"] != kResults ||
      (*report)["last"] != fmt::format("vid{}", kResults - 1)) {
    log_line("page_json_answer_bench: unexpected report: " + page.report);
    return 1;
  }
  const Json& r = *report;
  log_line(fmt::format(
      "page_json_answer_bench: {} bytes answered in {:.0f} ms; quick calls {} (longest {:.0f} ms); one JSON.parse "
      "on the page {:.0f} ms; grown {:.1f} MiB; longest CPU stretch of the GTK thread {:.1f} ms",
      r["bytes"].get<long>(), r["ms"].get<double>(), r["quick"].get<int>(), r["longest"].get<double>(),
      r["parse"].get<double>(), grown_mib, page.longest_cpu));
  log_line("page_json_answer_bench: page report " + page.report.substr(0, 300));
  log_line(fmt::format("BENCH|30 MB JSON answer, longest quick call vs one JSON.parse on the page|{:.0f}|{:.0f}|ms",
                       r["longest"].get<double>(), r["parse"].get<double>()));
  log_line(
      fmt::format("BENCH|30 MB JSON answer, longest quick call vs target|{:.0f}|100|ms", r["longest"].get<double>()));
  log_line(fmt::format("BENCH|30 MB JSON answer, time vs one JSON.parse on the page|{:.0f}|{:.0f}|ms",
                       r["ms"].get<double>(), r["parse"].get<double>()));
  gtk_widget_destroy(window);
  return 0;
}
