// A 200 MiB downloaded video read back through the page bridge: the page invokes
// read_shopping_downloaded_video_file_for_gemini and awaits the base64 answer (file read, base64, the
// JSON answer, the hop to the GTK thread and into the page). Beside it, in the same run, the system's
// `base64` tool encodes the same file to /dev/null. Figures: wall time and peak resident memory (ours:
// this process's VmHWM; the tool's: its maximum resident size). Targets: at most 3 s and 1 GiB.
//
// Run under a display: xvfb-run -a build/bench/shopping_readback_bench
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/catalogue.hpp"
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

constexpr std::uint64_t kFileBytes = 209'715'200;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  *static_cast<std::string*>(data) = text;
  g_free(text);
  gtk_main_quit();
}

// The page's own measure of one call, from invoke to the answer in hand.
std::string read_through_bridge(shell::Application& app, const fs::path& file) {
  std::string report;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(scripts, "report");
  g_signal_connect(scripts, "script-message-received::report", G_CALLBACK(on_report), &report);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  shell::wkg::attach_page_bridge(view, app);
  const std::string page = fmt::format(R"(<!doctype html><script>
(async () => {{
  const t0 = performance.now();
  const r = await window.__CORVANE__.invoke('read_shopping_downloaded_video_file_for_gemini', {{ path: {} }});
  const ms = performance.now() - t0;
  window.webkit.messageHandlers.report.postMessage(JSON.stringify({{ ms, length: r.base64.length, size: r.size }}));
}})().catch((e) => window.webkit.messageHandlers.report.postMessage(JSON.stringify({{ error: String(e) }})));
</script>)",
                                       json::dump(Json(file.native())));
  webkit_web_view_load_html(view, page.c_str(), (std::string(config::build_config().web_origin) + "/").c_str());
  gtk_main();
  gtk_widget_destroy(window);
  return report;
}

// `base64 file > /dev/null`: seconds and maximum resident size in KiB. A child started straight from this
// process would count this process's pages in its maximum, so a small python parent starts it.
std::pair<double, long> base64_tool(const fs::path& file) {
  proc::SpawnRequest request;
  request.program = "python3";
  request.args = {"-c",
                  "import resource, subprocess, sys, time\n"
                  "t = time.monotonic()\n"
                  "subprocess.run(['base64', sys.argv[1]], stdout=subprocess.DEVNULL, check=True)\n"
                  "print(time.monotonic() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
                  file.native()};
  auto ran = proc::run(request);
  if (!ran || !ran->last_stdout) return {0, 0};
  double seconds = 0;
  long kib = 0;
  if (std::sscanf(ran->last_stdout->c_str(), "%lf %ld", &seconds, &kib) != 2) return {0, 0};
  return {seconds, kib};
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

  shell::Builder builder;
  builder.events(&shell::page_events()).commands(app::command_catalogue());
  auto context = config::build_app_context();
  if (!context) {
    log_line(context.error().message);
    return 1;
  }
  auto app = builder.build(std::move(*context));

  const long before = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::string report = read_through_bridge(*app, file);
  const long peak = status_kib("VmHWM:");
  const auto [tool_s, tool_kib] = base64_tool(file);
  fs::remove_all(dir);

  const auto parsed = json::parse(report);
  if (!parsed || !parsed->contains("ms") || (*parsed)["length"] != (kFileBytes + 2) / 3 * 4) {
    log_line("shopping_readback_bench: unexpected report: " + report);
    return 1;
  }
  const double ms = (*parsed)["ms"].get<double>();
  log_line(
      fmt::format("shopping_readback_bench: {} bytes answered in {:.0f} ms; resident before {} KiB, peak {} KiB; "
                  "base64 tool {:.0f} ms, {} KiB",
                  kFileBytes, ms, before, peak, tool_s * 1000, tool_kib));
  log_line(fmt::format("BENCH|200 MiB read-back through the page bridge vs base64 tool, time|{:.3f}|{:.3f}|s",
                       ms / 1000.0, tool_s));
  log_line(fmt::format("BENCH|200 MiB read-back through the page bridge vs base64 tool, peak memory|{:.1f}|{:.1f}|MiB",
                       static_cast<double>(peak) / 1024.0, static_cast<double>(tool_kib) / 1024.0));
  return 0;
}
