// Malformed and hostile requests against the listener on 127.0.0.1 port 0: each is answered as the
// framing rules say (or the connection is closed), the server keeps serving, and no descriptor stays open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http.hpp"
#include "bridge/loopback_client.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "support/waiting.hpp"

namespace corvane::bridge {
namespace {

// Counts the entries of /proc/self/fd, which holds the server's and the clients' sockets, since
// both run in this process. The iterator's own descriptor is counted in every call alike, so
// counts compare with each other.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

using Client = test_support::LoopbackClient;

std::string json_answer(std::string_view status, const Json& value) { return write_json_response(status, value); }

// Expected replies are built with write_json_response, so each case compares the whole response,
// status line and headers included, byte for byte.
const std::string health_answer = json_answer(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}});
const std::string no_token_answer = json_answer(STATUS_UNAUTHORIZED, Json{{"error", "Invalid Flow bridge token"}});
const std::string invalid_answer = json_answer(STATUS_BAD_REQUEST, Json{{"error", "Invalid HTTP request"}});

class BridgeBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([](std::string_view, void*) {}, nullptr);  // the 401 cases log; keep the output quiet
    // The cases send no token header, so any request that is routed, other than /health and the
    // preflight, is answered with no_token_answer.
    state->config.token = "flow-secret";
    FlowBridgeServerOptions options;
    // Port 0 lets the system choose a free port; the test reads it back through server->port().
    options.port = 0;
    // The stalled-trickle case depends on this limit: its read_all returns only after the server
    // closes the idle connection, about 1.5 s later.
    options.idle_timeout = std::chrono::milliseconds(1500);
    auto bound = FlowBridgeServer::bind(state, options);
    // A failed ASSERT here leaves server null, so TearDown skips stop and join and does not block
    // on a thread that never started.
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    server = std::move(*bound);
    // run blocks on its own thread until stop; TearDown must call stop before join, or the join
    // would wait forever.
    runner = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (server) {
      server->stop();
      runner.join();
    }
    set_log_sink(nullptr, nullptr);
  }

  // Closed connections are released by the server's own thread shortly after the client sees the end.
  std::size_t settled_descriptors(std::size_t expected) {
    // now keeps the last count read, so the caller's EXPECT can show it if the wait ends without a
    // match.
    std::size_t now = 0;
    ::corvane::test_support::wait_until([&] { return (now = open_descriptors()) == expected; });
    return now;
  }

  SharedFlowBridgeState state = std::make_shared<FlowBridgeState>();
  std::unique_ptr<FlowBridgeServer> server;
  std::thread runner;
};

TEST_F(BridgeBadInput, EachAnsweredOrClosedAndTheServerServesOn) {
  const std::uint16_t port = server->port();
  // The pad alone is FLOW_BRIDGE_MAX_REQUEST_BYTES long, so the head passes the request cap and
  // never reaches a blank line.
  const std::string huge_head = "GET /health HTTP/1.1\r\nX-Pad: " + std::string(FLOW_BRIDGE_MAX_REQUEST_BYTES, 'a');

  struct Case {
    const char* name;
    std::function<void(Client&)> talk;  // sends, ends or closes
    std::optional<std::string> answer;  // nullopt: the client has closed and reads nothing
  };
  // end_sending closes only the sending side, so the server sees end of input while the client can
  // still read the reply; send_only leaves that side open.
  auto send_then_end = [](std::string bytes) {
    return [bytes](Client& c) {
      c.send(bytes);
      c.end_sending();
    };
  };
  auto send_only = [](std::string bytes) { return [bytes](Client& c) { c.send(bytes); }; };

  const std::vector<Case> cases{
      {"no request line", send_only("\r\n\r\n"),
       json_answer(STATUS_BAD_REQUEST, Json{{"error", "Missing request line"}})},
      {"nothing sent at all", [](Client& c) { c.end_sending(); }, invalid_answer},
      {"binary garbage without a head end",
       send_then_end(std::string("\x16\x03\x01\x02\x00\x01\xfc\x03\x03\0\xff", 11)), invalid_answer},
      {"binary garbage with a head end: a request of an unknown method",
       send_only(std::string("\x00\xff\xfe\x80 \x01\r\n\x7f\x7f\r\n\r\n", 14)), no_token_answer},
      {"request line only, no head end", send_then_end("GET /health HTTP/1.1\r\n"), invalid_answer},
      {"header line without a colon is skipped", send_only("GET /health HTTP/1.1\r\nno colon here\r\n\r\n"),
       health_answer},
      {"negative Content-Length: no declared length", send_only("GET /health HTTP/1.1\r\nContent-Length: -1\r\n\r\n"),
       health_answer},
      {"overflowing Content-Length: no declared length",
       send_only("GET /health HTTP/1.1\r\nContent-Length: 184467440737095516150\r\n\r\n"), health_answer},
      {"largest Content-Length: waits, then routed with what came",
       send_then_end("GET /health HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\nabc"), health_answer},
      {"duplicated Content-Length, last unreadable: no declared length",
       send_only("GET /health HTTP/1.1\r\nContent-Length: 50\r\nContent-Length: x\r\n\r\n"), health_answer},
      {"duplicated Content-Length, last decides",
       send_only("OPTIONS / HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 3\r\n\r\nabc"),
       std::string(write_preflight_response())},
      {"head of 25 MiB without an end", send_then_end(huge_head),
       json_answer(STATUS_BAD_REQUEST, Json{{"error", "Request too large"}})},
      {"slow trickle, one byte at a time",
       [](Client& c) {
         // The request is 50 bytes, so at 2 ms each it takes about 100 ms, well inside the 1.5 s
         // idle time. It must still be answered in full.
         const std::string request = "OPTIONS /tasks HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
         for (char ch : request) {
           c.send(std::string(1, ch));
           std::this_thread::sleep_for(std::chrono::milliseconds(2));
         }
       },
       std::string(write_preflight_response())},
      {"trickle that stalls past the idle time: closed without an answer", [](Client& c) { c.send("GET /heal"); },
       std::string()},
      {"sending side ended mid-body: routed with the short body",
       send_then_end("POST /tasks HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(40, '{')), no_token_answer},
      {"connection closed mid-body",
       [](Client& c) {
         // The socket closes before any reply is read; the case's answer is nullopt, so nothing is
         // checked on this client.
         c.send("POST /tasks HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(40, '{'));
         c.close();
       },
       std::nullopt},
      {"connection closed mid-head",
       [](Client& c) {
         c.send("GET /health HTTP/1.1\r\nHost: 127.");
         c.close();
       },
       std::nullopt},
  };

  // Taken before any connection: the listener, its event loop and the runtime's pool are already open.
  const std::size_t baseline = open_descriptors();

  // After each case, a fresh /health request must still be served and the open descriptors must
  // return to the baseline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block destroys this client, closing its socket, before the probe, so its
      // descriptor is gone from the count.
      Client client(port);
      c.talk(client);
      if (c.answer) {
        EXPECT_EQ(client.read_all(), *c.answer);
      }
    }
    // The probe shows that the case left the server able to accept and answer a new connection.
    Client next(port);
    next.send("GET /health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(next.read_all(), health_answer) << "the next request is not served";
    // The probe's socket is in this process's own descriptor table, so it must close before the
    // count can equal the baseline.
    next.close();
    EXPECT_EQ(settled_descriptors(baseline), baseline) << "descriptors left open";
  }
}

}  // namespace
}  // namespace corvane::bridge
