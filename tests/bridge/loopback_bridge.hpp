// A bridge server on a free loopback port, and a plain HTTP/1.1 client for it: what the extension sees.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/server.hpp"
#include "bridge/state.hpp"
#include "core/json.hpp"

namespace corvane::bridge::test_support {

// The result of one http_request call. status stays 0 when the socket, the connection or the
// reply's first line fails. head keeps the status line and every header line, each ending in CRLF,
// so header() can find the last header the same way as the others.
struct HttpReply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;

  // A body that does not parse gives a default-constructed Json instead of an error.
  Json json() const { return json::parse(body).value_or(Json()); }
  std::string header(std::string_view name) const {
    // The needle starts with CRLF, so the status line can never match, and the name must match
    // exactly, case included. The value runs to the next CRLF, which always exists because head
    // ends with one.
    std::string needle = "\r\n" + std::string(name) + ": ";
    auto at = head.find(needle);
    if (at == std::string::npos) return {};
    auto start = at + needle.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Opens one connection per request and reads until the server closes it or recv fails, so it
// depends on the server closing after each reply. A failed send stops sending, but whatever reply
// arrives is still read.
inline HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                              std::string_view body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // Content-Length is always added after the caller's headers, even as 0 for a GET, so callers
  // must not pass their own.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  auto head_end = all.find("\r\n\r\n");
  // rfind with position 0 is a prefix test. A reply that is not HTTP/1.1, or has no blank line
  // after its headers, leaves status at 0.
  if (all.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return reply;
  // The three characters after "HTTP/1.1 " are the code, e.g. "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, head_end + 2);
  reply.body = all.substr(head_end + 4);
  return reply;
}

// Serves `state` on a thread until destroyed.
class LoopbackBridge {
 public:
  // Port 0 lets the system choose a free port, and port() reports the bound one. If bind fails,
  // server_ stays null and no thread starts, so started() is false.
  explicit LoopbackBridge(SharedFlowBridgeState state) : state_(std::move(state)) {
    FlowBridgeServerOptions options;
    options.port = 0;
    auto bound = FlowBridgeServer::bind(state_, options);
    if (!bound) return;
    server_ = std::move(*bound);
    thread_ = std::thread([this] { server_->run(); });
  }
  // stop() must come before join() so that run() returns. The thread exists only when server_
  // does.
  ~LoopbackBridge() {
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }
  bool started() const { return server_ != nullptr; }
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  FlowBridgeState& state() { return *state_; }

  HttpReply get(std::string_view target, bool with_token = true) {
    return http_request(port(), "GET", target, {}, token_header(with_token));
  }
  HttpReply post(std::string_view target, std::string_view body, bool with_token = true) {
    return http_request(port(), "POST", target, body, token_header(with_token));
  }

 private:
  // The token is read under the state mutex because the server thread shares the state. with_token
  // false sends a prefixed, wrong token, so tests can check that it is rejected.
  std::vector<std::pair<std::string, std::string>> token_header(bool with_token) {
    std::string token;
    {
      std::lock_guard lock(state_->mutex);
      token = state_->config.token;
    }
    if (!with_token) token = "wrong-" + token;
    return {{"X-Flow-Bridge-Token", token}};
  }

  SharedFlowBridgeState state_;
  std::unique_ptr<FlowBridgeServer> server_;
  std::thread thread_;
};

inline SharedFlowBridgeState make_bridge_state(std::optional<std::string> output_dir = std::nullopt) {
  auto state = std::make_shared<FlowBridgeState>();
  state->config.token = "flow-0123456789abcdef0123456789abcdef";
  state->config.output_dir = std::move(output_dir);
  return state;
}

}  // namespace corvane::bridge::test_support
