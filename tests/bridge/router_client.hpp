// Requests to the bridge router as the extension sends them, answered in-process: the router, the token
// check and the handlers, without a socket in between.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/http.hpp"
#include "bridge/routes.hpp"
#include "bridge/state.hpp"
#include "core/json.hpp"

namespace corvane::bridge::test_support {

// Holds the answer split into status, head (status line and headers, ending in one CRLF) and body.
struct HttpReply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;

  // A body that is not JSON gives a default Json instead of failing.
  Json json() const { return json::parse(body).value_or(Json()); }
  // The name is searched after a CRLF, so the status line never matches. The match is
  // case-sensitive, takes the first such header, and gives an empty string when the header is
  // absent.
  std::string header(std::string_view name) const {
    std::string needle = "\r\n" + std::string(name) + ": ";
    auto at = head.find(needle);
    if (at == std::string::npos) return {};
    auto start = at + needle.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Rebuilds the wire bytes. For a file answer, the headers are in bytes and up to file_length body
// bytes are read from the file, trimmed to what was actually read. Anything that does not start
// with HTTP/1.1 or has no blank line gives status 0.
inline HttpReply parse_answer(FlowBridgeAnswer answer) {
  HttpReply reply;
  std::string all = std::move(answer.bytes);
  if (answer.file) {
    std::string streamed(static_cast<std::size_t>(answer.file_length), '\0');
    answer.file->read(streamed.data(), static_cast<std::streamsize>(streamed.size()));
    streamed.resize(static_cast<std::size_t>(answer.file->gcount()));
    all += streamed;
  }
  auto head_end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return reply;
  // Characters 9 to 11 are the three-digit status that follows "HTTP/1.1 ".
  reply.status = std::stoi(all.substr(9, 3));
  // The head keeps the CRLF after the last header, so header() can still find the end of that
  // header's value.
  reply.head = all.substr(0, head_end + 2);
  reply.body = all.substr(head_end + 4);
  return reply;
}

class RouterClient {
 public:
  explicit RouterClient(SharedFlowBridgeState state) : state_(std::move(state)) {}
  FlowBridgeState& state() { return *state_; }

  HttpReply get(std::string_view target, bool with_token = true) { return send("GET", target, {}, with_token); }
  HttpReply post(std::string_view target, std::string_view body, bool with_token = true) {
    return send("POST", target, body, with_token);
  }
  // Reads the token under the state's lock, then sends either it or a prefixed wrong one.
  // Content-Length always matches the body.
  HttpReply send(std::string_view method, std::string_view target, std::string_view body, bool with_token) {
    FlowBridgeRequest request;
    request.method = method;
    request.target = target;
    std::string token;
    {
      std::lock_guard lock(state_->mutex);
      token = state_->config.token;
    }
    request.headers.emplace_back("X-Flow-Bridge-Token", with_token ? token : "wrong-" + token);
    request.headers.emplace_back("Content-Length", std::to_string(body.size()));
    request.body = body;
    return parse_answer(route_flow_bridge_request(std::move(request), *state_));
  }

 private:
  SharedFlowBridgeState state_;
};

// Sets a fixed token and an optional output folder; the other config fields keep their defaults.
inline SharedFlowBridgeState make_bridge_state(std::optional<std::string> output_dir = std::nullopt) {
  auto state = std::make_shared<FlowBridgeState>();
  state->config.token = "flow-0123456789abcdef0123456789abcdef";
  state->config.output_dir = std::move(output_dir);
  return state;
}

}  // namespace corvane::bridge::test_support
