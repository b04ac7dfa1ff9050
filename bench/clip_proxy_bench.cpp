// The clip-edit source proxy against the bare ffmpeg command lines it runs, in the same run:
//   1. A cold build (the hardware encoder failing here, then the software one) beside the same two
//      ffmpeg command lines started with posix_spawn and waited for: what the command adds.
//   2. A cache hit beside one stat of the cached file: the whole cost of answering from the cache.
//   clip_proxy_bench [cold builds=5] [cache hits=2000]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sidecar.hpp"
#include "clip_edit/proxy.hpp"
#include "core/log.hpp"
#include "proc/run.hpp"

extern char** environ;

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "clip_proxy_bench: %s\n", why.c_str());
  std::exit(1);
}

// Runs the program with its output thrown away; true on exit 0.
bool bare_run(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("posix_spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

void remove_proxies(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
}

void drop_log_line(std::string_view, void*) {}

}  // namespace

int main(int argc, char** argv) {
  const int builds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int hits = argc > 2 ? std::atoi(argv[2]) : 2000;

  char pattern[] = "/tmp/corvane-clip-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path temp = root / "tmp";
  const fs::path sidecars = root / "sidecars";
  fs::create_directories(temp);
  fs::create_directories(sidecars);
  setenv("TMPDIR", temp.c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  auto ffmpeg = proc::find_in_path("ffmpeg");
  if (!ffmpeg) die("ffmpeg is not installed");
  fs::create_symlink(*ffmpeg, sidecars / "ffmpeg");
  proc::set_sidecar_dir(sidecars);

  // Five seconds of 1280x720 at 30 fps with sound: the kind of source a proxy is for.
  const fs::path source = root / "source.mp4";
  proc::SpawnRequest make;
  make.program = *ffmpeg;
  make.args = {"-y",
               "-v",
               "error",
               "-f",
               "lavfi",
               "-i",
               "testsrc=size=1280x720:rate=30:duration=5",
               "-f",
               "lavfi",
               "-i",
               "sine=duration=5",
               "-shortest",
               "-c:v",
               "libx264",
               "-preset",
               "veryfast",
               "-pix_fmt",
               "yuv420p",
               "-c:a",
               "aac",
               source.string()};
  auto made = proc::run(make);
  if (!made || !made->end.succeeded()) die("could not make the source clip");

  const auto size = clip_edit::source_proxy_size(480);
  const fs::path bare_out = root / "bare.mp4";
  std::vector<std::vector<std::string>> bare_rows;
  for (const auto& encoder : clip_edit::default_source_proxy_encoders()) {
    auto args = clip_edit::source_proxy_args(source.string(), size, encoder, bare_out);
    if (!args) die(args.error().message);
    bare_rows.push_back(std::move(*args));
  }

  set_log_sink(&drop_log_line, nullptr);
  const fs::path cache = root / "cache" / "corvane" / "clip_edit_preview";
  std::vector<double> ours_ms, bare_ms;
  // Warm the page cache and the encoder libraries once for both.
  (void)clip_edit::build_clip_edit_source_proxy(source.string(), 480);
  auto ours = [&] {
    remove_proxies(cache);
    const auto start = Clock::now();
    auto proxy = clip_edit::build_clip_edit_source_proxy(source.string(), 480);
    ours_ms.push_back(bench::seconds_since(start) * 1000);
    if (!proxy) die(proxy.error().message);
  };
  auto bare = [&] {
    const auto start = Clock::now();
    bool made_bare = false;
    for (const auto& row : bare_rows) {
      fs::remove(bare_out);
      if ((made_bare = bare_run(*ffmpeg, row))) break;
    }
    bare_ms.push_back(bench::seconds_since(start) * 1000);
    if (!made_bare) die("the bare command lines made no proxy");
  };
  // Taking turns at going first, so neither side always finds the machine warmer.
  for (int i = 0; i < builds; ++i) {
    if (i % 2 == 0) {
      ours();
      bare();
    } else {
      bare();
      ours();
    }
  }

  auto proxy = clip_edit::build_clip_edit_source_proxy(source.string(), 480);
  if (!proxy) die(proxy.error().message);
  auto start = Clock::now();
  for (int i = 0; i < hits; ++i) {
    if (clip_edit::build_clip_edit_source_proxy(source.string(), 480).value_or("") != *proxy) die("cache missed");
  }
  const double hit_us = bench::seconds_since(start) * 1e6 / hits;
  start = Clock::now();
  std::uintmax_t total = 0;
  for (int i = 0; i < hits; ++i) total += fs::file_size(*proxy);
  const double stat_us = bench::seconds_since(start) * 1e6 / hits;
  set_log_sink(nullptr, nullptr);

  std::printf("cold builds of a 5 s 1280x720 source at 480p, median of %d: command %.1f ms, bare ffmpeg %.1f ms\n",
              builds, median(ours_ms), median(bare_ms));
  std::printf("cache hits: %.2f us each over %d calls (one stat: %.2f us; %ju bytes seen)\n", hit_us, hits, stat_us,
              total / static_cast<std::uintmax_t>(hits));
  std::printf("BENCH|clip proxy cold build, 5 s 720p to 480p|%.1f|%.1f|ms\n", median(ours_ms), median(bare_ms));
  std::printf("BENCH|clip proxy cache hit (ref: one stat)|%.2f|%.2f|us\n", hit_us, stat_us);

  proc::set_sidecar_dir(std::nullopt);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
