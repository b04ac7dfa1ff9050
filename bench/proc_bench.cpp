// Cost of the child-process service and of the runtime's pools.
//   1. N spawns of /bin/true through the service (spawn, read every event to the end) beside a bare
//      posix_spawn + waitpid loop in the same run; the ratio is the service's overhead.
//   2. The latency of a quick command task, idle and with 64 blocked tasks in flight.
//   3. Output lines through run_to_end (every line to a callback, none kept) beside reading the same
//      child's output from a bare pipe: what a chatty child costs the program.
// Build (release) and run: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build-rel --target proc_bench && build-rel/bench/proc_bench [spawns=1000]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "bare_pipe.hpp"
#include "core/runtime.hpp"
#include "platform/guardian.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double bare_loop(int count) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status;
    waitpid(pid, &status, 0);
  }
  return seconds_since(start);
}

double service_loop(int count) {
  corvane::proc::SpawnRequest request;
  request.program = "/bin/true";
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto spawned = corvane::proc::spawn(request);
    if (!spawned) {
      std::fprintf(stderr, "spawn failed: %s\n", spawned.error().message.c_str());
      std::abort();
    }
    while (spawned->events.next()) {
    }
  }
  return seconds_since(start);
}

constexpr const char* kLineCount = "200000";

// Seconds to read every byte of `seq 1 N` from a plain pipe; the line count checks the work was done.
double bare_lines(long& lines) {
  lines = 0;
  return corvane::bench::bare_pipe_run({"/usr/bin/seq", "1", kLineCount}, [&lines](std::string_view bytes) {
    lines += std::count(bytes.begin(), bytes.end(), '\n');
  });
}

double service_lines(long& lines) {
  corvane::proc::SpawnRequest request;
  request.program = "/usr/bin/seq";
  request.args = {"1", kLineCount};
  corvane::proc::RunOptions options;
  options.keep_stdout = 0;
  lines = 0;
  options.on_stdout = [&lines](std::string_view) { ++lines; };
  auto start = Clock::now();
  auto ran = corvane::proc::run(request, options);
  if (!ran || !ran->end.succeeded()) std::abort();
  return seconds_since(start);
}

// Microseconds from posting a task to its first instruction, over `rounds` calls.
std::vector<double> quick_call_latencies(int rounds) {
  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    std::promise<Clock::time_point> ran;
    auto future = ran.get_future();
    auto posted = Clock::now();
    corvane::runtime::spawn([&ran] { ran.set_value(Clock::now()); });
    latencies.push_back(std::chrono::duration<double, std::micro>(future.get() - posted).count());
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies;
}

double median_of(const std::vector<double>& sorted) { return sorted[(sorted.size() - 1) / 2]; }

void report_latency(const char* label, const std::vector<double>& sorted) {
  auto at = [&](double q) { return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))]; };
  std::printf("%-34s median %8.1f us   p90 %8.1f us   max %8.1f us\n", label, at(0.5), at(0.9), sorted.back());
}

}  // namespace

int main(int argc, char** argv) {
  // As the program runs: every child is handed to the guardian and taken back.
  if (!corvane::platform::start_guardian()) std::abort();
  int spawns = argc > 1 ? std::atoi(argv[1]) : 1000;

  // Warm both paths once (page cache, lazily started pools).
  bare_loop(10);
  service_loop(10);
  double bare = bare_loop(spawns);
  double service = service_loop(spawns);
  std::printf("%d spawns of /bin/true\n", spawns);
  std::printf("  bare posix_spawn + waitpid   %8.3f s  (%7.1f us each)\n", bare, bare / spawns * 1e6);
  std::printf("  child-process service        %8.3f s  (%7.1f us each)\n", service, service / spawns * 1e6);
  std::printf("  ratio service / bare         %8.2f\n\n", service / bare);
  // Machine-readable lines for bench/run.sh: BENCH|name|ours|reference|unit.
  std::printf("BENCH|spawn /bin/true vs posix_spawn, each|%.1f|%.1f|us\n", service / spawns * 1e6, bare / spawns * 1e6);

  // Alternating rounds, medians: one round on a busy machine says more about the machine than the code.
  constexpr int kLineRounds = 31;
  long bare_count = 0;
  long service_count = 0;
  std::vector<double> bare_rounds;
  std::vector<double> service_rounds;
  for (int round = 0; round < kLineRounds; ++round) {
    bare_rounds.push_back(bare_lines(bare_count));
    service_rounds.push_back(service_lines(service_count));
  }
  std::sort(bare_rounds.begin(), bare_rounds.end());
  std::sort(service_rounds.begin(), service_rounds.end());
  const double bare_read = median_of(bare_rounds);
  const double service_read = median_of(service_rounds);
  std::printf("%ld lines of seq (%ld through the service), medians of %d rounds\n", bare_count, service_count,
              kLineRounds);
  std::printf("  bare pipe read               %8.2f ms\n", bare_read * 1e3);
  std::printf("  run_to_end with a callback   %8.2f ms\n\n", service_read * 1e3);
  std::printf("BENCH|%s output lines through run_to_end vs a bare pipe|%.2f|%.2f|ms\n", kLineCount,
              service_read * 1e3, bare_read * 1e3);

  constexpr int kRounds = 500;
  auto idle = quick_call_latencies(kRounds);
  report_latency("quick call, pool idle", idle);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 64; ++i) corvane::runtime::spawn([released] { released.wait(); });
  auto busy = quick_call_latencies(kRounds);
  report_latency("quick call, 64 blocked in flight", busy);
  release.set_value();
  std::printf("BENCH|quick call beside 64 blocked vs idle, median|%.1f|%.1f|us\n", median_of(busy), median_of(idle));
  return 0;
}
