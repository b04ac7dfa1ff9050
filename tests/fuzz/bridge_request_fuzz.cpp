// One connection's bytes through the reader, the parser and the router with no token: no crash, no
// hang, and every answer is a complete HTTP/1.1 answer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/http.hpp"
#include "bridge/routes.hpp"
#include "bridge/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::bridge;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  FlowBridgeRequestReader reader;
  // Feed in uneven chunks so the resumable header search is exercised.
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 17 + 1) {
    if (reader.append(bytes.substr(at, step)) != FlowBridgeRequestReader::Step::read_more) break;
  }

  static FlowBridgeState state;  // token stays empty: nothing past the token check is admitted
  auto request = parse_flow_bridge_request(reader.received());
  if (!request) return 0;
  auto answer = route_flow_bridge_request(std::move(*request), state);
  if (answer.bytes.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  return 0;
}
