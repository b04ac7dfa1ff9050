// The loopback HTTP server for the browser extension.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/state.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

struct FlowBridgeServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = FLOW_BRIDGE_PORT;  // 0 picks a free port (tests)
  // Further connections wait in the listen backlog until one ends.
  std::size_t max_connections = 256;
  // A connection that sends (or takes) nothing for this long is closed without an answer.
  std::chrono::milliseconds idle_timeout{30'000};
  // After the answer the connection reads and drops what the client still sends, for at most this
  // long, so that a client answered early reads the answer instead of a reset.
  std::chrono::milliseconds linger_timeout{5'000};
};

class FlowBridgeServer {
 public:
  // Binds and listens (SO_REUSEADDR, backlog 128). The error is the system's text; nothing is logged.
  static Result<std::unique_ptr<FlowBridgeServer>> bind(SharedFlowBridgeState state, FlowBridgeServerOptions options);
  ~FlowBridgeServer();
  FlowBridgeServer(const FlowBridgeServer&) = delete;
  FlowBridgeServer& operator=(const FlowBridgeServer&) = delete;

  std::uint16_t port() const;  // the bound port
  std::string address() const;  // "127.0.0.1:17873"
  // Serves on the calling thread until stop(). Route handlers that may block run on the runtime's
  // pool, never on this thread.
  void run();
  void stop();  // any thread

 private:
  struct Impl;
  explicit FlowBridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:17873, logs "[FlowBridge] Listening on http://127.0.0.1:17873" and serves for the
// rest of the process; a bind failure logs "[FlowBridge] Failed to bind 127.0.0.1:17873: {error}"
// and returns.
void run_flow_bridge_server(SharedFlowBridgeState state);
void run_flow_bridge_server(SharedFlowBridgeState state, FlowBridgeServerOptions options);

}  // namespace corvane::bridge
