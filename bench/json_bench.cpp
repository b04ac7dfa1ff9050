// Memory and speed of the record reader on the two shapes that cost it the most per byte: a flat array
// of one-digit numbers and an object of small objects, 64 MiB of text each (JSON_BENCH_MIB changes the
// size). Each reading runs in a child process of its own, so that one reading's freed memory cannot hide
// the next one's peak. The memory figure is the growth of the peak resident size (VmHWM, reset first)
// over the resident size before the reading, the text already in place; the reference is the text's
// size. The speed reference is the general JSON library parsing the same text in the same run.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/record.hpp"

namespace {

using namespace corvane;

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

std::string flat_array(std::size_t size) {
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; text.size() + 3 < size; ++i) {
    if (i > 0) text += ',';
    text += static_cast<char>('0' + i % 10);
  }
  text += ']';
  return text;
}

// What a service answers with many small records: names, flags, short lists, a nested point.
std::string nested_object(std::size_t size) {
  std::string text;
  text.reserve(size);
  text += '{';
  for (std::size_t i = 0;; ++i) {
    std::string one = fmt::format(R"("k{}":{{"id":{},"on":{},"tags":["a","b{}"],"at":{{"x":{}.5,"y":-{}}},"n":null}})",
                                  i, i % 100, i % 2 == 0 ? "true" : "false", i % 10, i % 7, i % 3);
    if (text.size() + one.size() + 2 > size) break;
    if (i > 0) text += ',';
    text += one;
  }
  text += '}';
  return text;
}

struct Reading {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `read` in a child process; its peak growth and time come back through a pipe.
template <class F>
Reading in_child(F reading) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = reading();
    Reading r;
    r.seconds = seconds_since(start);
    r.peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
    if (!ok) r.seconds = -1;
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Reading r;
  const bool got = read(fds[0], &r, sizeof r) == sizeof r;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || r.seconds < 0) {
    std::fprintf(stderr, "json_bench: a reading failed\n");
    std::exit(1);
  }
  return r;
}

void measure(const char* shape, const std::string& text) {
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  const double mb = static_cast<double>(text.size()) / 1e6;
  const Reading ours = in_child([&] { return json::parse_node(text).has_value(); });
  const Reading generic = in_child([&] { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); });
  std::printf("%s, %.0f MiB: record reader %.3f s, peak +%.0f MiB; generic JSON parse %.3f s, peak +%.0f MiB\n", shape,
              mib, ours.seconds, ours.peak_mib, generic.seconds, generic.peak_mib);
  std::printf("BENCH|json reader peak memory vs text, %.0f MiB %s|%.1f|%.1f|MiB\n", mib, shape, ours.peak_mib, mib);
  std::printf("BENCH|json reader speed vs generic JSON parse, %s|%.1f|%.1f|MB/s\n", shape, mb / ours.seconds,
              mb / generic.seconds);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* env = std::getenv("JSON_BENCH_MIB");
  const std::size_t size = static_cast<std::size_t>(env != nullptr ? std::atol(env) : 64) << 20;
  measure("flat array of small numbers", flat_array(size));
  measure("nested object", nested_object(size));
  return 0;
}
