// The loopback HTTP server for the browser extension.
#pragma once

#include <string>

#include "bridge/state.hpp"

namespace corvane::bridge {

// Runs until the process ends: binds 127.0.0.1:<config port> (or `host:port` given for tests; port 0
// picks a free one), logs, serves one request per connection. A bind failure is logged and returns.
void run_flow_bridge_server(SharedFlowBridgeState state);

}  // namespace corvane::bridge
