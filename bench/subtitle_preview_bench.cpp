// Subtitle preview round trip through the command, beside the fake worker's own answer time (the same
// request line written and its answer read straight through the child-process service).
//   subtitle_preview_bench [requests]
#include <fmt/format.h>

#include <cstdio>

#include "bench_sidecar.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "render/preview.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// Each request differs only in its text, numbered by i; the untimed warm-up call uses i = -1.
render::SubtitlePreviewArgs request(int i) {
  return {fmt::format("미리보기 문장 {}", i), "default", 80, 300, std::nullopt};
}

// Times, in ms, from writing one request line to the worker's stdin until a stdout line with the
// OK prefix arrives. Any other events in between are skipped. The program exits if the worker
// cannot start.
std::vector<double> raw_round_trips(int count) {
  auto worker = render::spawn_subtitle_preview_worker();
  if (!worker) {
    std::fprintf(stderr, "%s\n", worker.error().message.c_str());
    std::exit(1);
  }
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    // One request per line: its JSON, base64-encoded, then a newline.
    const std::string line = base64::encode(render::subtitle_preview_request_json(request(i))) + "\n";
    const auto start = Clock::now();
    (void)worker->child.write_stdin(line);
    // If next() yields nothing before the OK line, the wait ends and that time is still recorded.
    while (auto event = worker->events.next()) {
      if (event->kind == proc::ChildEvent::Kind::stdout_line &&
          event->data.starts_with("CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_OK:")) {
        break;
      }
    }
    times.push_back(bench::seconds_since(start) * 1000.0);
  }
  // This worker is stopped before the command rounds begin, so the two series never run at once.
  worker->events.close();
  (void)worker->child.kill();
  return times;
}

// The same count of timed calls, but through the command, which keeps its worker in `state` across
// calls. Each timed call therefore meets a worker that is already running.
std::vector<double> command_round_trips(int count) {
  render::AiLongformSubtitlePreviewWorkerState state;
  (void)render::render_ai_longform_subtitle_preview(request(-1), state);  // start the worker first
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // The time is taken before the answer is checked, and a failed answer ends the program.
    auto answer = render::render_ai_longform_subtitle_preview(request(i), state);
    times.push_back(bench::seconds_since(start) * 1000.0);
    if (!answer) {
      std::fprintf(stderr, "preview failed: %s\n", answer.error().message.c_str());
      std::exit(1);
    }
  }
  return times;
}

// One series as its median and 95th percentile in ms, printed to stderr.
void report(const char* label, const std::vector<double>& ms) {
  fmt::print(stderr, "  {:<16} median {:7.3f} ms  p95 {:7.3f} ms\n", label, bench::median(ms),
             bench::percentile(ms, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument, 300 requests per series.
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  // Lives until main returns, across both series.
  bench::FakeSidecarFolder sidecar;
  auto raw = raw_round_trips(count);
  auto command = command_round_trips(count);
  fmt::print(stderr, "subtitle preview round trip, {} requests to a warm fake worker\n", count);
  report("worker alone", raw);
  report("through command", command);
  // For bench/run.sh: BENCH|name|ours|reference|unit.
  fmt::print(stderr, "BENCH|subtitle preview command vs worker alone, median|{:.3f}|{:.3f}|ms\n",
             bench::median(command), bench::median(raw));
  return 0;
}
