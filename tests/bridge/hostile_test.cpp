// The listener against clients that try to hold it: slow and oversized heads, slow bodies, more
// connections than slots, big bodies at once, a standard error nobody reads, and mangled requests that
// carry the token. Real sockets on 127.0.0.1; the limits are shrunk so the cases stay quick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http.hpp"
#include "bridge/loopback_client.hpp"
#include "bridge/routes.hpp"
#include "bridge/running_server.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "platform/log_output.hpp"
#include "support/log_capture.hpp"

namespace corvane::bridge {
namespace {

using Client = test_support::LoopbackClient;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "flow-0123456789abcdef0123456789abcdef";

const std::string health = write_json_response(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}});
const std::string too_large = write_json_response(STATUS_BAD_REQUEST, Json{{"error", "Request too large"}});

class BridgeHostile : public ::testing::Test {
 protected:
  std::uint16_t start(FlowBridgeServerOptions options) {
    state->config.token = std::string(kToken);
    return server.start(state, options);
  }

  std::string health_of(std::uint16_t port) {
    Client probe(port);
    probe.send("GET /health HTTP/1.1\r\n\r\n");
    return probe.read_all();
  }

  SharedFlowBridgeState state = std::make_shared<FlowBridgeState>();
  test_support::RunningServer server;
  std::optional<::corvane::test_support::LogCapture> log;
};

// Sends `bytes` one at a time, every `gap`, until the server closes; true when it closed before the end.
bool closed_while_trickling(Client& client, std::string_view bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    if (client.readable_within(0)) return client.read_all().empty();
    if (!client.send(std::string(1, c))) return true;
    std::this_thread::sleep_for(gap);
  }
  return false;
}

TEST_F(BridgeHostile, HeadsAreCappedAndMustArriveInTime) {
  FlowBridgeServerOptions options;
  options.head_timeout = 300ms;
  options.body_timeout = 300ms;
  const std::uint16_t port = start(options);

  // A head of exactly the cap is read and served; one byte more is refused at once, while the client is
  // still sending, without waiting for the request limit.
  const std::string line = "GET /health HTTP/1.1\r\nX-Pad: ";
  {
    Client client(port);
    client.send(line + std::string(FLOW_BRIDGE_MAX_HEAD_BYTES - line.size() - 4, 'a') + "\r\n\r\n");
    EXPECT_EQ(client.read_all(), health);
  }
  {
    Client client(port);
    client.send(line + std::string(FLOW_BRIDGE_MAX_HEAD_BYTES + 1 - line.size(), 'a'));
    EXPECT_TRUE(client.readable_within(20'000));
    EXPECT_EQ(client.read_all(), too_large);
  }
  // Each byte used to restart the idle timer; the head and the body now have deadlines of their own
  // (the idle time is 30 s, far beyond the test).
  {
    Client client(port);
    EXPECT_TRUE(
        closed_while_trickling(client, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(400, 'a'), 20ms))
        << "a trickled head held its slot";
  }
  {
    Client client(port);
    client.send("OPTIONS / HTTP/1.1\r\nContent-Length: 500\r\n\r\n");
    EXPECT_TRUE(closed_while_trickling(client, std::string(500, 'b'), 20ms)) << "a trickled body held its slot";
  }
  EXPECT_EQ(health_of(port), health);
}

TEST_F(BridgeHostile, SlowClientsCannotKeepAQuickOneOut) {
  FlowBridgeServerOptions options;
  options.max_connections = 6;
  options.evict_after = 200ms;
  const std::uint16_t port = start(options);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send("GET /he");
  }
  std::this_thread::sleep_for(300ms);
  // Every slot is taken by a client that has not finished its head: the oldest makes room.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(health_of(port), health);
  EXPECT_TRUE(slow.front()->readable_within(20'000));
  EXPECT_EQ(slow.front()->read_all(), "") << "evicted without an answer";
  // The youngest slow client was left alone and is still served.
  slow.back()->send("alth HTTP/1.1\r\n\r\n");
  EXPECT_EQ(slow.back()->read_all(), health);
}

TEST_F(BridgeHostile, BigBodiesWaitForTheirShareWithoutHoldingOthers) {
  // Bodies longer than one read, so that the head is looked at before the body is.
  FlowBridgeServerOptions options;
  options.big_body_bytes = 10'000;
  options.big_body_budget = 15'000;
  const std::uint16_t port = start(options);
  log.emplace();
  auto head = [](bool token, std::size_t length) {
    return "POST /tasks/none/fail HTTP/1.1\r\n" + std::string(token ? "X-Flow-Bridge-Token: " : "X-Other: ") +
           std::string(kToken) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string not_found = write_json_response(STATUS_NOT_FOUND, Json{{"error", "Task not found"}});
  const std::string refused = write_json_response(STATUS_UNAUTHORIZED, Json{{"error", "Invalid Flow bridge token"}});

  Client first(port);
  first.send(head(true, 12'000) + std::string(6'000, ' '));  // holds 12,000 of the 15,000
  std::this_thread::sleep_for(100ms);
  Client second(port);
  second.send(head(true, 12'000) + std::string(12'000, ' '));
  EXPECT_FALSE(second.readable_within(300)) << "two big bodies past the budget were read at once";

  // Neither small bodies nor requests without the token wait for the budget.
  Client small(port);
  small.send(head(true, 10) + std::string(10, ' '));
  EXPECT_EQ(small.read_all(), not_found);
  Client stranger(port);
  stranger.send(head(false, 12'000) + std::string(12'000, ' '));
  EXPECT_EQ(stranger.read_all(), refused);

  first.send(std::string(6'000, ' '));
  EXPECT_EQ(first.read_all(), not_found);
  EXPECT_EQ(second.read_all(), not_found);
}

// With standard error on a pipe that is full and never read, every log write would block: the requests
// that log (a refused token, a created and a claimed task) must be answered all the same.
TEST_F(BridgeHostile, UnreadStandardErrorNeverStopsTheTokenRoutes) {
  platform::install_log_output();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  const std::string fill(4096, 'f');
  while (::write(pipe_fds[1], fill.data(), fill.size()) > 0) {
  }
  ::fcntl(pipe_fds[1], F_SETFL, 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  ::close(pipe_fds[1]);

  const std::uint16_t port = start({});
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 1250; ++i) {
        Client client(port);
        client.send("GET /tasks/next HTTP/1.1\r\nX-Flow-Bridge-Token: wrong\r\n\r\n");
        if (client.read_all().starts_with("HTTP/1.1 401 Unauthorized")) ++refused;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(refused, 10'000);

  const std::string token_header = "X-Flow-Bridge-Token: " + std::string(kToken) + "\r\n";
  const std::string body = R"({"jobId":"j","sceneId":1,"prompt":"p"})";
  Client create(port);
  create.send("POST /tasks HTTP/1.1\r\n" + token_header + "Content-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
  EXPECT_TRUE(create.read_all().starts_with("HTTP/1.1 200 OK"));
  Client claim(port);
  claim.send("GET /tasks/next HTTP/1.1\r\n" + token_header + "\r\n");
  const std::string claimed = claim.read_all();
  EXPECT_NE(claimed.find(R"("status":"claimed")"), std::string::npos) << claimed;

  // Standard error back; closing the pipe lets the writer thread go on.
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
}

TEST_F(BridgeHostile, RefusalLinesAreRateLimited) {
  const std::uint16_t port = start({});
  auto refuse = [&] {
    Client client(port);
    client.send("GET /tasks/next HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.read_all().starts_with("HTTP/1.1 401 Unauthorized"));
  };
  set_invalid_token_line_rate(1, 1e9);
  {
    ::corvane::test_support::LogCapture earlier;
    refuse();  // reports what earlier tests in this process left out
  }
  log.emplace();
  set_invalid_token_line_rate(3, 0);
  for (int i = 0; i < 10; ++i) refuse();
  set_invalid_token_line_rate(3, 1e9);
  refuse();
  set_invalid_token_line_rate(20, 1);
  const std::string line = R"([FlowBridge] invalid token for "GET" "/tasks/next" (got_len=0, expected_len=37))";
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{line, line, line, "[FlowBridge] 7 invalid token lines left out", line}));
}

// Token-bearing requests, mangled at random (bytes dropped, doubled, changed, line ends removed): no log
// line may show the token, whole or in part, whatever the request turned into.
TEST_F(BridgeHostile, TheTokenNeverReachesALogLine) {
  const std::uint16_t port = start({});
  log.emplace();
  set_invalid_token_line_rate(1e9, 1e9);  // every refusal line is written and looked at
  const std::string token_line = "X-Flow-Bridge-Token: " + std::string(kToken);
  const std::vector<std::string> requests{
      "GET /tasks/next HTTP/1.1\r\n" + token_line + "\r\n\r\n",
      "GET /tasks/next-batch?limit=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_line + "\r\n\r\n",
      "POST /tasks HTTP/1.1\r\n" + token_line + "\r\nContent-Length: 62\r\n\r\n" +
          R"({"jobId":"job","sceneId":3,"prompt":"a cat","projectTitle":"t"})",
      "POST /tasks/flow_1_1/complete HTTP/1.1\r\n" + token_line + "\r\nContent-Length: 29\r\n\r\n" +
          R"({"resultUrl":"https://x/y.png"})",
      "POST /tasks/flow_1_1/fail HTTP/1.1\r\n" + token_line + "\r\nContent-Length: 15\r\n\r\n" + R"({"error":"bad"})",
      "POST /tasks/cancel-job HTTP/1.1\r\n" + token_line + "\r\nContent-Length: 15\r\n\r\n" + R"({"jobId":"job"})",
  };
  std::mt19937 random(20240613);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 3000; ++round) {
    std::string request = requests[pick(requests.size())];
    for (std::size_t m = 0, edits = 1 + pick(3); m < edits; ++m) {
      std::size_t at = pick(request.size());
      switch (pick(5)) {
        case 0:
          request.erase(at, 1 + pick(4));
          break;
        case 1:
          request.insert(at, request.substr(at, 1 + pick(8)));
          break;
        case 2:
          request[at] = static_cast<char>(pick(256));
          break;
        case 3:
          if (auto crlf = request.find("\r\n", at); crlf != std::string::npos) request.erase(crlf, 2);
          break;
        default:
          if (auto blank = request.find(' ', at); blank != std::string::npos) request.erase(blank, 1);
          break;
      }
    }
    Client client(port);
    client.send(request);
    client.end_sending();
    client.read_all();
  }
  set_invalid_token_line_rate(20, 1);
  const std::vector<std::string> lines = log->lines();
  EXPECT_GT(lines.size(), 1000u);
  for (const std::string& line : lines) {
    for (std::size_t i = 0; i + 8 <= kToken.size(); ++i) {
      ASSERT_EQ(line.find(kToken.substr(i, 8)), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace corvane::bridge
