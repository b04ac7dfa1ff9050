// Cost of the search commands' own work.
//   1. A social search whose sidecar prints a million progress lines before its reply: wall time beside
//      reading the same child's output from a bare pipe, and the growth of our peak memory beside the size
//      of the output (only the last line may be held).
//   2. The recursive search for the three scripts over a resource tree of 20,000 files, 8 folders deep,
//      without them: beside a plain recursive directory walk of the same tree (the cost of the cycle guard).
// The sidecar is this program itself, started under the sidecar's name.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "acquire/python_scripts.hpp"
#include "acquire/social_search.hpp"
#include "bare_pipe.hpp"
#include "bench_sidecar.hpp"
#include "proc/child.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvane::bench::seconds_since;

constexpr long kLines = 1'000'000;
constexpr const char* kReply = R"({"success":true,"results":[]})";

// Child mode: progress lines, then the reply.
int play_sidecar() {
  std::string chunk;
  for (long i = 0; i < kLines; ++i) {
    chunk += "{\"type\":\"progress\",\"value\":" + std::to_string(i % 100) + ",\"message\":\"page\"}\n";
    if (chunk.size() > 60000) {
      std::fwrite(chunk.data(), 1, chunk.size(), stdout);
      chunk.clear();
    }
  }
  chunk += kReply;
  chunk += "\n";
  std::fwrite(chunk.data(), 1, chunk.size(), stdout);
  return 0;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The same child read from a plain pipe, keeping the last line: seconds, and the output's size in bytes.
double bare_read(const fs::path& program, double& bytes) {
  std::string last;
  std::string current;
  bytes = 0;
  auto keep_last_line = [&](std::string_view chunk) {
    bytes += static_cast<double>(chunk.size());
    for (char c : chunk) {
      if (c != '\n') {
        current.push_back(c);
      } else if (!current.empty()) {
        last.swap(current);
        current.clear();
      }
    }
  };
  const double seconds = corvane::bench::bare_pipe_run({program.string(), "--social-search"}, keep_last_line);
  if (last != kReply) std::abort();
  return seconds;
}

void reply_volume() {
  char pattern[] = "/tmp/corvane-acquire-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "media_bridge");
  corvane::proc::set_sidecar_dir(dir);

  // Alternating rounds, medians: one round on a busy machine says more about the machine than the code.
  constexpr int kRounds = 5;
  double bytes = 0;
  std::vector<double> bare_rounds;
  std::vector<double> our_rounds;
  corvane::acquire::SocialSearchArgs args;
  args.platform = "tiktok";
  args.query = "q";
  double growth = 0;
  for (int round = 0; round < kRounds; ++round) {
    bare_rounds.push_back(bare_read(dir / "media_bridge", bytes));
    const double before = peak_mib();
    const auto start = Clock::now();
    auto reply = corvane::acquire::social_search(args);
    our_rounds.push_back(seconds_since(start));
    // The first search's: later rounds reuse what the allocator kept from it.
    if (round == 0) growth = peak_mib() - before;
    if (!reply) {
      std::fprintf(stderr, "search failed: %s\n", reply.error().message.c_str());
      std::abort();
    }
  }
  const double bare = corvane::bench::median(bare_rounds);
  const double ours = corvane::bench::median(our_rounds);
  std::printf(
      "%ld lines, %.1f MiB of output: bare pipe %.3f s, social search %.3f s (medians of %d), peak memory +%.1f MiB\n",
      kLines, bytes / 1048576.0, bare, ours, kRounds, growth);
  std::printf("BENCH|social search reply after %ld lines vs a bare pipe|%.3f|%.3f|s\n", kLines, ours, bare);
  std::printf("BENCH|peak memory growth over %ld reply lines vs their size|%.1f|%.1f|MiB\n", kLines, growth,
              bytes / 1048576.0);
  corvane::proc::set_sidecar_dir(std::nullopt);
  fs::remove_all(dir);
}

// 8 levels of 4 folders would be 87,380 folders; 20,000 files spread over the first 5,000 folders met.
void make_tree(const fs::path& root) {
  int files = 0;
  std::vector<fs::path> level = {root};
  for (int depth = 0; depth < 8 && files < 20'000; ++depth) {
    std::vector<fs::path> next;
    for (const auto& folder : level) {
      for (int i = 0; i < 4 && files < 20'000; ++i) {
        const fs::path sub = folder / fmt::format("d{}", i);
        fs::create_directories(sub);
        for (int f = 0; f < 4 && files < 20'000; ++f, ++files) std::ofstream(sub / fmt::format("file{}.py", f));
        next.push_back(sub);
      }
    }
    level = std::move(next);
  }
}

const std::vector<std::string> kScripts = {"youtube_search.py", "youtube_channel.py", "youtube_channel_avg_views.py"};

void script_search() {
  char pattern[] = "/tmp/corvane-acquire-tree-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  make_tree(root);
  constexpr int kRounds = 5;
  std::vector<double> ours;
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    // All three scripts in one walk, none of them there: the whole tree is walked.
    for (const auto& hit : corvane::acquire::find_files_recursive(root, kScripts)) {
      if (hit) std::abort();
    }
    ours.push_back(seconds_since(start) * 1000);
    start = Clock::now();
    long entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
      if (entry.path().filename() == "youtube_search.py") std::abort();
      ++entries;
    }
    plain.push_back(seconds_since(start) * 1000);
    if (entries == 0) std::abort();
  }
  std::printf("script search over 20000 files: %.1f ms, plain walk %.1f ms (medians)\n", corvane::bench::median(ours),
              corvane::bench::median(plain));
  std::printf("BENCH|script search over 20000 files vs a plain walk|%.1f|%.1f|ms\n", corvane::bench::median(ours),
              corvane::bench::median(plain));
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--social-search") == 0) return play_sidecar();
  reply_volume();
  script_search();
  return 0;
}
