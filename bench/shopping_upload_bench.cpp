// Memory of the analysis upload: a 150 MiB proxy posted to the loopback test server must be streamed
// from disk, so the program's peak resident memory grows by far less than the file. The figure is the
// growth of the peak (VmHWM, reset first) over the resident size before the call; the reference is the
// size of the file, what holding it whole would cost.
//
// The proxy is made by the fake media tool (a copy of the source), so no real encode is timed.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/piped_child.hpp"
#include "core/log.hpp"
#include "proc/child.hpp"
#include "shopping/upload.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr std::uint64_t kProxyBytes = 150ull << 20;

// A figure of /proc/self/status in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path repo = fs::path(__FILE__).parent_path().parent_path();
  char pattern[] = "/tmp/corvane-bench-shop-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::copy_file(repo / "tests/fakes/media_tool.py", dir / "ffmpeg");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir / "ffmpeg.plan.json") << R"({"write": "copy"})";
  proc::set_sidecar_dir(dir);

  const fs::path source = dir / "source.mp4";
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 977);
    for (std::uint64_t written = 0; written < kProxyBytes; written += block.size())
      out.write(block.data(), block.size());
  }

  test_support::PipedChild server({"python3", (repo / "tests/fakes/http_server.py").native()});
  const int port = std::atoi(server.line(std::chrono::seconds(20)).value_or("0").c_str());
  if (port == 0) {
    log_line("shopping_upload_bench: the loopback server did not start");
    return 1;
  }
  set_log_sink([](std::string_view, void*) {}, nullptr);

  shopping::UploadSettings settings;
  settings.origin = "https://app.test";
  settings.proxy.parent_dir = dir;
  shopping::ShoppingGeminiAnalyzeUploadArgs args;
  args.path = source.native();
  args.api_url = fmt::format("http://127.0.0.1:{}/analyze", port);
  args.auth_token = "bench";
  args.job_id = "bench";

  reset_peak();
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto answer = shopping::analyze_shopping_video(args, settings);
  const double upload_s = seconds_since(start);
  const long peak = status_kib("VmHWM:");
  set_log_sink(nullptr, nullptr);
  if (!answer) {
    log_line("shopping_upload_bench: " + answer.error().message);
    return 1;
  }

  log_line(
      fmt::format("shopping_upload_bench: {} MiB proxy (fake encode) posted in {:.2f} s; resident before {} KiB, "
                  "peak during {} KiB",
                  kProxyBytes >> 20, upload_s, before, peak));
  log_line(fmt::format("BENCH|analysis upload of 150 MiB, peak memory growth vs file size|{:.1f}|{:.1f}|MiB",
                       static_cast<double>(peak - before) / 1024.0, static_cast<double>(kProxyBytes >> 20)));
  proc::set_sidecar_dir(std::nullopt);
  fs::remove_all(dir);
  return 0;
}
