// The bridge listener alone, for the bridge benchmarks (bridge_*_bench.py): serves 127.0.0.1:<port>
// (0 picks a free port), prints the bound port on its first output line and runs until killed.
//
//   bridge_server_bench <port> [--token T] [--output-dir DIR] [--tasks N]
//
// --tasks fills the table with N pending tasks of job "bench-fill" before serving. Its log goes to
// standard error through the program's queued writer.
// Build (release): cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build-rel --target bridge_server_bench
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/queue.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "platform/startup.hpp"

int main(int argc, char** argv) {
  using namespace corvane::bridge;
  corvane::platform::prepare_process();  // as the program starts: log writer, allocator settings
  auto state = std::make_shared<FlowBridgeState>();
  state->config.token = "flow-bench";
  FlowBridgeServerOptions options;
  options.port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  long fill = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--token") state->config.token = argv[i + 1];
    if (flag == "--output-dir") state->config.output_dir = argv[i + 1];
    if (flag == "--tasks") fill = std::atol(argv[i + 1]);
  }
  if (fill > 0) {
    corvane::set_log_sink([](std::string_view, void*) {}, nullptr);  // 40,000 creation lines say nothing
    FlowBridgeLock lock(*state);
    for (long n = 0; n < fill; ++n) {
      CreateFlowBridgeTask request{"bench-fill", std::nullopt, n, "fill", "", {}, -1};
      insert_flow_task(state->tasks, make_flow_task(request, new_flow_task_id(1, n), {}, {}, 1));
    }
  }
  corvane::set_log_sink(nullptr, nullptr);
  auto server = FlowBridgeServer::bind(state, options);
  if (!server) {
    std::fprintf(stderr, "bind failed: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  (*server)->run();
}
