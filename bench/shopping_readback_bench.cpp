// A 200 MiB downloaded video read back through a real page: the page invokes
// read_shopping_downloaded_video_file_for_gemini and awaits the base64 answer (file read and base64 as the
// pieces are pulled, the pieces through the GTK thread into the page, the value rebuilt there), while it
// sends a quick get_flow_bridge_config every 100 ms and notes how long each waited. Then three read-backs
// at once. Beside them, in the same run: `base64 -w0` on the same file, and the longest step of the GTK
// thread while the window is idle. Figures: wall time, this process's peak resident growth (VmHWM after a
// reset, minus the resident size before) and the same for the engine's web process, the longest wait of a
// quick call, and the longest gap between two 1 ms ticks of the GTK thread.
//
// Run under a display: xvfb-run -a build-release/bench/shopping_readback_bench
// Targets: within 12x of base64 -w0; growth under 300 MiB (three at once: 1.5 GiB); quick calls and GTK
// steps under 250 ms and a few ms.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.hpp"
#include "bridge/state.hpp"
#include "config/app_context.hpp"
#include "config/build_config.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "proc/run.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "shell/wkg.page_bridge.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 209'715'200;

long status_kib(const char* key, const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

// The engine's web processes: our children that run the page's scripts.
std::vector<std::string> web_processes() {
  std::vector<std::string> found;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "status");
    std::string name, line;
    bool ours = false;
    while (std::getline(in, line)) {
      if (line.starts_with("Name:")) name = line;
      if (line.starts_with("PPid:")) ours = line.substr(line.find_first_not_of(" \t", 5)) == parent;
    }
    if (ours && name.find("WebKitWebProces") != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The longest gap between two ticks of the GTK thread, from when it is reset.
// The CPU time the GTK thread has used, ms: a gap between ticks that is mostly CPU time is work of the
// thread, not the machine's load keeping it off the CPU.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Ticks {
  Clock::time_point last{};
  double last_cpu = 0;
  double longest_ms = 0;
  double longest_cpu_ms = 0;
  void reset() {
    last = Clock::now();
    last_cpu = thread_cpu_ms();
    longest_ms = 0;
    longest_cpu_ms = 0;
  }
};

gboolean tick(gpointer data) {
  auto* t = static_cast<Ticks*>(data);
  const auto now = Clock::now();
  const double cpu = thread_cpu_ms();
  t->longest_ms = std::max(t->longest_ms, std::chrono::duration<double, std::milli>(now - t->last).count());
  t->longest_cpu_ms = std::max(t->longest_cpu_ms, cpu - t->last_cpu);
  t->last = now;
  t->last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

struct Page {
  std::string report;
  Ticks ticks;
  long resident_before = 0;
  long engine_before = 0;
};

// "start" when the page is loaded and about to call: the marks are taken there. Anything else is the report.
void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* page = static_cast<Page*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  const std::string got = text;
  g_free(text);
  if (got == "start") {
    page->resident_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    // The engine's peak counts from here too: its pages before the read are not the read's.
    page->engine_before = 0;
    for (const std::string& pid : web_processes()) {
      page->engine_before += status_kib("VmRSS:", pid);
      std::ofstream("/proc/" + pid + "/clear_refs") << "5";
    }
    page->ticks.reset();
    return;
  }
  page->report = got;
  gtk_main_quit();
}

// Reads `count` copies of the file at once while a quick call goes every 100 ms; the page's figures.
constexpr const char* kPage = R"(<!doctype html><script>
(async () => {{
  const api = window.__CORVANE__;
  await api.invoke('get_flow_bridge_config');
  window.webkit.messageHandlers.report.postMessage('start');
  await new Promise((r) => setTimeout(r, 50));
  let longest = 0, quick = 0, stop = false;
  const ticker = (async () => {{
    while (!stop) {{
      const t = performance.now();
      await api.invoke('get_flow_bridge_config');
      longest = Math.max(longest, performance.now() - t);
      ++quick;
      await new Promise((r) => setTimeout(r, 100));
    }}
  }})();
  const t0 = performance.now();
  const reads = [];
  for (let i = 0; i < {count}; ++i) reads.push(api.invoke('read_shopping_downloaded_video_file_for_gemini', {{ path: {path} }}));
  const answers = await Promise.all(reads);
  const ms = performance.now() - t0;
  stop = true;
  await ticker;
  window.webkit.messageHandlers.report.postMessage(JSON.stringify({{
    ms, longest, quick, length: answers[0].base64.length, size: answers[0].size, keys: Object.keys(answers[0]) }}));
}})().catch((e) => window.webkit.messageHandlers.report.postMessage(JSON.stringify({{ error: String(e) }})));
</script>)";

struct Run {
  Json page;
  double grown_mib = 0;
  double engine_grown_mib = 0;
  double gtk_longest_ms = 0;
  double gtk_longest_cpu_ms = 0;
};

Run read_through_bridge(shell::Application& app, const fs::path& file, int count) {
  Page page;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(scripts, "report");
  g_signal_connect(scripts, "script-message-received::report", G_CALLBACK(on_report), &page);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  shell::wkg::attach_page_bridge(view, app);
  const std::string html =
      fmt::format(kPage, fmt::arg("count", count), fmt::arg("path", json::dump(Json(file.native()))));

  page.ticks.reset();
  const guint source = g_timeout_add(1, tick, &page.ticks);
  webkit_web_view_load_html(view, html.c_str(), (std::string(config::build_config().web_origin) + "/").c_str());
  gtk_main();
  g_source_remove(source);
  Run run;
  run.grown_mib = static_cast<double>(status_kib("VmHWM:") - page.resident_before) / 1024.0;
  long engine_peak = 0;
  for (const std::string& pid : web_processes()) engine_peak += status_kib("VmHWM:", pid);
  run.engine_grown_mib = static_cast<double>(engine_peak - page.engine_before) / 1024.0;
  run.gtk_longest_ms = page.ticks.longest_ms;
  run.gtk_longest_cpu_ms = page.ticks.longest_cpu_ms;
  run.page = json::parse(page.report).value_or(Json());
  gtk_widget_destroy(window);
  return run;
}

// The longest gap between ticks of the GTK thread over `seconds` of an idle window: the machine's own.
Ticks idle_gtk_longest(double seconds) {
  Ticks ticks;
  ticks.reset();
  const guint source = g_timeout_add(1, tick, &ticks);
  g_timeout_add(
      static_cast<guint>(seconds * 1000),
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_source_remove(source);
  return ticks;
}

// `base64 -w0 file > /dev/null`: seconds. A small python parent starts it, so that the child does not
// count this process's pages.
double base64_tool(const fs::path& file) {
  proc::SpawnRequest request;
  request.program = "python3";
  request.args = {"-c",
                  "import subprocess, sys, time\n"
                  "t = time.monotonic()\n"
                  "subprocess.run(['base64', '-w0', sys.argv[1]], stdout=subprocess.DEVNULL, check=True)\n"
                  "print(time.monotonic() - t)\n",
                  file.native()};
  auto ran = proc::run(request);
  if (!ran || !ran->last_stdout) return 0;
  return std::atof(ran->last_stdout->c_str());
}

bool checked(const Run& run, const char* what) {
  const Json& p = run.page;
  if (!p.is_object() || !p.contains("ms") || p["length"] != (kFileBytes + 2) / 3 * 4 || p["size"] != kFileBytes ||
      p["keys"] != Json::array({"base64", "mime_type", "file_name", "size"})) {
    log_line(fmt::format("shopping_readback_bench: unexpected report of {}: {}", what, p.dump()));
    return false;
  }
  return true;
}

}  // namespace

int main() {
  if (auto started = shell::init_window_system(); !started) {
    log_line(started.error().message);
    return 1;
  }
  char pattern[] = "/tmp/corvane-bench-readback-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path file = dir / "product.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4093);
    for (std::uint64_t written = 0; written < kFileBytes; written += block.size())
      out.write(block.data(), block.size());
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
  // The quick command logs one line per call; the bench measures the bridge, not the terminal.
  set_log_sink([](std::string_view, void*) {}, nullptr);

  const double tool_s = base64_tool(file);
  const Run one = read_through_bridge(*app, file, 1);
  const Run three = read_through_bridge(*app, file, 3);
  const Ticks idle = idle_gtk_longest(one.page.value("ms", 1000.0) / 1000.0);
  set_log_sink(nullptr, nullptr);
  fs::remove_all(dir);
  if (!checked(one, "one read-back") || !checked(three, "three read-backs")) return 1;

  const auto ms = [](const Run& r) { return r.page["ms"].get<double>(); };
  const auto quick = [](const Run& r) { return r.page["longest"].get<double>(); };
  log_line(fmt::format(
      "shopping_readback_bench: one read-back {:.0f} ms (base64 -w0 {:.0f} ms), grown {:.1f} MiB (the engine {:.1f} "
      "MiB), quick calls {} "
      "(longest {:.0f} ms), longest GTK gap {:.1f} ms, of it CPU {:.1f} ms (idle window {:.1f} / {:.1f} ms); three "
      "at once {:.0f} ms, grown {:.1f} MiB, longest quick call {:.0f} ms, longest GTK gap {:.1f} ms, CPU {:.1f} ms",
      ms(one), tool_s * 1000, one.grown_mib, one.engine_grown_mib, one.page["quick"].get<int>(), quick(one),
      one.gtk_longest_ms, one.gtk_longest_cpu_ms, idle.longest_ms, idle.longest_cpu_ms, ms(three), three.grown_mib,
      quick(three), three.gtk_longest_ms, three.gtk_longest_cpu_ms));
  // For bench/run.sh: BENCH|name|ours|reference|unit.
  log_line(fmt::format("BENCH|200 MiB read-back through a page vs base64 -w0, time|{:.3f}|{:.3f}|s", ms(one) / 1000.0,
                       tool_s));
  log_line(fmt::format("BENCH|200 MiB read-back, our peak memory growth vs target|{:.1f}|300|MiB", one.grown_mib));
  log_line(fmt::format("BENCH|200 MiB read-back, longest quick call vs target|{:.0f}|250|ms", quick(one)));
  // The page holds the answer's base64 text once; anything above it is a copy on the way.
  log_line(fmt::format("BENCH|200 MiB read-back, the engine's peak memory growth vs the base64 size|{:.1f}|{:.1f}|MiB",
                       one.engine_grown_mib, (kFileBytes + 2) / 3 * 4 / 1048576.0));
  log_line(fmt::format("BENCH|200 MiB read-back, longest GTK step (CPU) vs idle window|{:.1f}|{:.1f}|ms",
                       one.gtk_longest_cpu_ms, idle.longest_cpu_ms));
  log_line(
      fmt::format("BENCH|three 200 MiB read-backs, our peak memory growth vs target|{:.1f}|1536|MiB", three.grown_mib));
  log_line(fmt::format("BENCH|three 200 MiB read-backs, longest quick call vs target|{:.0f}|250|ms", quick(three)));
  return 0;
}
