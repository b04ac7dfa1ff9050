// The loopback HTTP server for the browser extension.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/state.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

inline constexpr int FLOW_BRIDGE_LISTEN_BACKLOG = 128;

// The log lines of refused connections: the first names the other user's id, and is written at most once
// per FLOW_BRIDGE_REFUSAL_LOG_INTERVAL for each such user; the second gives the cause, at most once per
// interval in all.
inline constexpr std::string_view FLOW_BRIDGE_REFUSED_USER_LINE =
    "[FlowBridge] refused a connection of another user uid={}";
inline constexpr std::string_view FLOW_BRIDGE_UNKNOWN_OWNER_LINE =
    "[FlowBridge] refused a connection whose owner cannot be learned: {}";
inline constexpr std::chrono::minutes FLOW_BRIDGE_REFUSAL_LOG_INTERVAL{1};

// The server's limits. A connection costs at most its head (FLOW_BRIDGE_MAX_HEAD_BYTES) until it has
// shown the token; only a request that carries the token for a route that reads bodies keeps its body.
struct FlowBridgeServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = FLOW_BRIDGE_PORT;  // 0 picks a free port (tests)
  // Further connections wait in the listen backlog until one ends or is evicted (`evict_after`).
  std::size_t max_connections = 256;
  // A connection that sends (or takes) nothing for this long is closed without an answer.
  std::chrono::milliseconds idle_timeout{30'000};
  // The whole head must arrive within this long of its first byte, however it trickles.
  std::chrono::milliseconds head_timeout{10'000};
  // The body must arrive within `body_timeout` plus its declared length at `body_min_bytes_per_second`.
  std::chrono::milliseconds body_timeout{10'000};
  std::size_t body_min_bytes_per_second = 1024 * 1024;
  // Bodies kept in memory that are larger than `big_body_bytes` are read only while the declared lengths
  // of those being handled stay within `big_body_budget` (one is always let in); the others wait, unread.
  std::size_t big_body_bytes = 1024 * 1024;
  std::size_t big_body_budget = 64 * 1024 * 1024;
  // With every slot taken and another connection waiting, a connection that is lingering, or else the
  // one that has been reading its request the longest (for at least this long), is closed to make room:
  // slow clients cannot keep a quick one out.
  std::chrono::milliseconds evict_after{1'000};
  // Bytes read only to be dropped (a body whose answer cannot depend on it, what a client still sends
  // after an early answer) are read at most this fast, all connections together.
  double drain_bytes_per_second = 32.0 * 1024 * 1024;
  // After an answer given before the request was read whole, the connection reads and drops what the
  // client still sends, for at most this long, so that the client reads the answer instead of a reset.
  std::chrono::milliseconds linger_timeout{5'000};
};

class FlowBridgeServer {
 public:
  // Binds and listens (SO_REUSEADDR, backlog FLOW_BRIDGE_LISTEN_BACKLOG). The error is the system's text;
  // nothing is logged.
  static Result<std::unique_ptr<FlowBridgeServer>> bind(SharedFlowBridgeState state, FlowBridgeServerOptions options);
  ~FlowBridgeServer();
  FlowBridgeServer(const FlowBridgeServer&) = delete;
  FlowBridgeServer& operator=(const FlowBridgeServer&) = delete;

  std::uint16_t port() const;   // the bound port
  std::string address() const;  // "127.0.0.1:17873"
  // Serves on the calling thread until stop(). Route handlers that may block run on the runtime's
  // pool, never on this thread. Only connections of the program's own user and of root are served; any
  // other, and one whose owner cannot be learned, is closed unread, with a log line (above).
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
