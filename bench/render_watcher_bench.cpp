// Watcher throughput: progress lines per second from the fake renderer to emitted `rendering-progress`
// events, beside a plain read of the same lines through the child-process service.
//   render_watcher_bench [lines] [runs]
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bench_sidecar.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "render/jobs.hpp"

namespace {

using namespace corvane;

// Counts every event emitted to it and blocks a waiter until a payload containing "completed" or
// "failed with" arrives; the mutex guards the count and the flag across the emitting thread and
// the waiter.
class CountingSink : public shell::EventSink {
 public:
  std::optional<std::string> emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    ++count_;
    // The end is recognised by text anywhere in the payload, not by the event name, and the final
    // event is counted before the waiter wakes.
    if (payload.find("completed") != std::string::npos || payload.find("failed with") != std::string::npos) {
      done_ = true;
      done_changed_.notify_all();
    }
    return std::nullopt;
  }
  // The predicate covers a notify that came before the wait; the count is read under the same
  // lock, so it includes the final event.
  std::size_t wait_done() {
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [&] { return done_; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  std::size_t count_ = 0;
  bool done_ = false;
};

// Only the job id differs between runs, so run 2 gives "burst-2" and every other field keeps its
// default.
render::StartRenderingArgs burst_job(int run) {
  render::StartRenderingArgs args;
  args.payload.job_id = fmt::format("burst-{}", run);
  return args;
}

// Spawn to termination, counting stdout lines, with nothing done per line.
double plain_read(int run, std::size_t& lines) {
  // Built from the same job as the watcher path, so both paths run the same sidecar with the same
  // arguments.
  auto invocation =
      render::build_render_invocation(render::plan_render(burst_job(run).payload, render::api_base_url()));
  proc::SpawnRequest request;
  request.program = *proc::resolve_sidecar("media_bridge");
  request.args = invocation.args;
  const auto start = std::chrono::steady_clock::now();
  auto spawned = proc::spawn(request);
  if (!spawned) {
    std::fprintf(stderr, "spawn failed: %s\n", spawned.error().message.c_str());
    std::exit(1);
  }
  lines = 0;
  // Ends on the terminated event, or when the event stream yields nothing more.
  while (auto event = spawned->events.next()) {
    if (event->kind == proc::ChildEvent::Kind::stdout_line) ++lines;
    if (event->kind == proc::ChildEvent::Kind::terminated) break;
  }
  return bench::seconds_since(start);
}

// start_rendering to the final event, every line parsed, classified and emitted.
double through_watcher(int run, std::size_t& events) {
  auto& state = *new render::RenderingState;  // watchers may outlive the run; the bench exits soon after
  auto& sink = *new CountingSink;
  const auto start = std::chrono::steady_clock::now();
  // The time covers start_rendering itself and ends when the sink sees the final event.
  if (auto started = render::start_rendering(burst_job(run), state, sink); !started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
    std::exit(1);
  }
  events = sink.wait_done();
  return bench::seconds_since(start);
}

void quiet(std::string_view, void*) {}

}  // namespace

int main(int argc, char** argv) {
  const std::string lines_arg = argc > 1 ? argv[1] : "100000";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // Overwrites any existing value before any child is spawned, so every child inherits it.
  setenv("FAKE_BURST_LINES", lines_arg.c_str(), 1);
  // Drops log lines so terminal output stays out of the timings.
  corvane::set_log_sink(&quiet, nullptr);
  corvane::bench::FakeSidecarFolder sidecar;

  std::vector<double> plain, watched;
  std::size_t lines = 0, events = 0;
  // Runs alternate between the two paths; lines and events keep only the last run's counts.
  for (int run = 0; run < runs; ++run) {
    plain.push_back(plain_read(run, lines));
    watched.push_back(through_watcher(run, events));
  }
  const double plain_s = corvane::bench::median(plain);
  const double watched_s = corvane::bench::median(watched);
  fmt::print(stderr, "render watcher, {} progress lines, median of {} runs\n", lines, runs);
  fmt::print(stderr, "  plain read      {:8.3f} s  {:10.0f} lines/s\n", plain_s, lines / plain_s);
  // The final event is left out of the rate: 100001 events over 2 s gives 50000 events/s.
  fmt::print(stderr, "  through watcher {:8.3f} s  {:10.0f} events/s  ({} events incl. final)\n", watched_s,
             (events - 1) / watched_s, events);
  // For bench/run.sh: BENCH|name|ours|reference|unit.
  fmt::print(stderr, "BENCH|render watcher vs plain read, {} lines|{:.4f}|{:.4f}|s\n", lines, watched_s, plain_s);
  return 0;
}
