// The bridge listener alone, for bridge_health_bench.py: serves 127.0.0.1:<port> (argument; 0 picks a
// free port), prints the bound port on its first output line and runs until killed.
// Build (release): cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build-rel --target bridge_server_bench
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bridge/server.hpp"
#include "platform/startup.hpp"

int main(int argc, char** argv) {
  corvane::platform::prepare_process();  // as the program starts: log writer, allocator settings
  auto state = std::make_shared<corvane::bridge::FlowBridgeState>();
  state->config.token = "flow-bench";
  corvane::bridge::FlowBridgeServerOptions options;
  options.port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  auto server = corvane::bridge::FlowBridgeServer::bind(state, options);
  if (!server) {
    std::fprintf(stderr, "bind failed: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  (*server)->run();
}
