// Cost of the search commands' own work.
//   1. A social search whose sidecar prints a million progress lines before its reply: wall time beside
//      reading the same child's output from a bare pipe, and the growth of our peak memory beside the size
//      of the output (only the last line may be held).
//   2. A social search whose sidecar answers a reply of 30 MB (330,000 results), from the sidecar to the
//      last piece of the text the page is sent, one and then eight at once: the growth of our peak memory
//      beside the reply's size (one reply, eight replies), and what is still resident a moment after.
//   3. The recursive search for the three scripts over a resource tree of 20,000 files, 8 folders deep,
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
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "acquire/python_scripts.hpp"
#include "acquire/social_search.hpp"
#include "bare_pipe.hpp"
#include "bench_sidecar.hpp"
#include "core/json.hpp"
#include "platform/startup.hpp"
#include "proc/child.hpp"
#include "shell/answer_stream.hpp"
#include "shell/dispatch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvane::bench::seconds_since;

constexpr long kLines = 1'000'000;
constexpr const char* kReply = R"({"success":true,"results":[]})";
// The platform that asks the sidecar for the large reply.
constexpr const char* kLargePlatform = "large";
constexpr int kLargeResults = 330'000;

// A search reply as the sidecars write them, as page_json_answer_bench's but for their count: 330,000 results
// of about 90 bytes, 30 MB in all.
std::string large_reply() {
  std::string out = R"({"success":true,"results":[)";
  for (int i = 0; i < kLargeResults; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"id":"vid{0}","title":"결과 {0}","views":{1},"url":"https://v.example/{0}"}})", i, i * 37);
  }
  out += "]}";
  return out;
}

// Child mode: the large reply, alone.
int play_large_reply() {
  const std::string reply = large_reply() + "\n";
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return 0;
}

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

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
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

// One social search through its command, as the page calls it, and its answer cut to its last piece as the
// page pulls it: the whole road of a reply in the program. The answer's size in bytes.
std::size_t search_to_the_page(const corvane::shell::CommandEntry& entry) {
  corvane::shell::AppHandle app;
  auto payload =
      corvane::shell::decode_payload(entry, false, fmt::format(R"({{"platform":"{}","query":"q"}})", kLargePlatform));
  if (!payload) std::abort();
  auto reply = corvane::shell::run_command(entry, app, *payload);
  if (!reply) {
    std::fprintf(stderr, "search failed: %s\n", reply.error().message.c_str());
    std::abort();
  }
  corvane::shell::AnswerPieces pieces(std::move(*reply));
  std::size_t bytes = 0;
  for (;;) {
    auto piece = pieces.next();
    if (!piece) std::abort();
    bytes += piece->text.size();
    const bool last = piece->last;
    pieces.reuse(std::move(piece->text));
    if (last) return bytes;
  }
}

void large_replies() {
  char pattern[] = "/tmp/corvane-acquire-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "media_bridge");
  corvane::proc::set_sidecar_dir(dir);
  const corvane::shell::CommandEntry entry = corvane::shell::command<&corvane::acquire::social_search>("social_search");
  const double reply_mib = static_cast<double>(large_reply().size() + 1) / 1048576.0;

  // The peak since the mark, and what stays resident once the replies are gone, beside what was before.
  struct Growth {
    double peak = 0;
    double after = 0;
  };
  auto measure = [](int searches, const corvane::shell::CommandEntry& e) {
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    std::vector<std::thread> threads;
    for (int i = 0; i < searches; ++i) threads.emplace_back([&e] { search_to_the_page(e); });
    for (auto& t : threads) t.join();
    Growth g;
    g.peak = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    g.after = static_cast<double>(status_kib("VmRSS:") - before) / 1024.0;
    return g;
  };
  // A first search warms what any search sets up once (the runtime, the allocator's arenas).
  search_to_the_page(entry);
  const Growth one = measure(1, entry);
  const Growth eight = measure(8, entry);
  std::printf(
      "a reply of %.1f MiB: one search %+.1f MiB at its peak (%.2f times the reply), %+.1f MiB a second after;"
      " eight at once %+.1f MiB at their peak, %+.1f MiB a second after\n",
      reply_mib, one.peak, one.peak / reply_mib, one.after, eight.peak, eight.after);
  std::printf("BENCH|peak memory growth of one 30 MB search reply vs its size|%.1f|%.1f|MiB\n", one.peak, reply_mib);
  std::printf("BENCH|peak memory growth of eight 30 MB search replies at once vs their size|%.1f|%.1f|MiB\n",
              eight.peak, 8 * reply_mib);
  std::printf("BENCH|resident a second after eight 30 MB search replies vs their size|%.1f|%.1f|MiB\n", eight.after,
              8 * reply_mib);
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
  if (argc > 1 && std::strcmp(argv[1], "--social-search") == 0) {
    // "--social-search --platform <platform> ..."
    return argc > 3 && std::strcmp(argv[3], kLargePlatform) == 0 ? play_large_reply() : play_sidecar();
  }
  corvane::platform::prepare_process();  // as the program starts: log writer, allocator settings
  reply_volume();
  large_replies();
  script_search();
  return 0;
}
