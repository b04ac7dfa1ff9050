// Black-box tests of the listener on 127.0.0.1 port 0, with raw sockets and a real HTTP client.
#include "bridge/server.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/other_users.hpp"
#include "bridge/http.hpp"
#include "bridge/loopback_client.hpp"
#include "bridge/running_server.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/files.hpp"
#include "support/piped_child.hpp"
#include "support/waiting.hpp"

namespace corvane::bridge {
namespace {

using Socket = test_support::LoopbackClient;

// Each test gets a fresh shared state whose token is set in SetUp, a server started on demand
// through start(), and a log sink that keeps every line written by the code under test, so tests
// can assert on exact log text.
class BridgeServer : public ::testing::Test {
 public:
  void SetUp() override {
    state->config.token = "flow-secret";
    // The sink is a captureless lambda with the fixture passed as its context pointer; lines come
    // from the serving thread, which is why each append takes log_mutex.
    set_log_sink(
        [](std::string_view line, void* self) {
          auto* test = static_cast<BridgeServer*>(self);
          std::lock_guard lock(test->log_mutex);
          test->logs.emplace_back(line);
        },
        this);
  }
  void TearDown() override {
    // Stopping first joins the serving thread, so no log callback can reach this fixture after the
    // sink is cleared and the fixture is destroyed.
    server.stop();
    set_log_sink(nullptr, nullptr);
  }

  // The state is passed in so a test can fill it before starting; the returned port must be stored
  // in port before exchange() is used.
  std::uint16_t start(FlowBridgeServerOptions options = {}) { return server.start(state, options); }

  // One request per connection: sends the bytes, optionally ends the sending side so the server
  // sees end of input for requests that never complete their head, then reads until the server
  // closes.
  std::string exchange(std::string_view request, bool end_sending = false) {
    Socket socket(port);
    EXPECT_TRUE(socket.send(request));
    if (end_sending) socket.end_sending();
    return socket.read_all();
  }

  SharedFlowBridgeState state = std::make_shared<FlowBridgeState>();
  test_support::RunningServer server;
  std::uint16_t port = 0;
  // Guards logs, which the serving thread appends to while the test thread reads them.
  std::mutex log_mutex;
  std::vector<std::string> logs;
};

// Gives the exact bytes the server writes for a JSON answer, so raw-socket cases compare whole
// responses, headers included.
std::string json_answer(std::string_view status, const Json& value) { return write_json_response(status, value); }

TEST_F(BridgeServer, AnswersOverRawSockets) {
  port = start();
  struct Case {
    const char* name;
    std::string request;
    bool end_sending;
    std::string answer;
  };
  // The garbage case passes an explicit length so the std::string keeps the bytes after its
  // embedded NUL; the empty-head case shows that a leading blank line is rejected, not skipped to
  // the request after it; the short-body case declares 100 body bytes, sends 4, and is still
  // routed once the client ends sending.
  const std::vector<Case> cases{
      {"preflight, byte for byte", "OPTIONS /tasks HTTP/1.1\r\nOrigin: x\r\n\r\n", false,
       std::string(write_preflight_response())},
      {"health", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       json_answer(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}})},
      {"no CRLFCRLF before the end of sending", "GET /health HTTP/1.1\r\n", true,
       json_answer(STATUS_BAD_REQUEST, Json{{"error", "Invalid HTTP request"}})},
      {"garbage bytes", std::string("\x16\x03\x01\x00\xff garbage\0\x01", 16), true,
       json_answer(STATUS_BAD_REQUEST, Json{{"error", "Invalid HTTP request"}})},
      {"empty head", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", false,
       json_answer(STATUS_BAD_REQUEST, Json{{"error", "Missing request line"}})},
      {"short body routed when the client ends sending", "OPTIONS / HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123", true,
       std::string(write_preflight_response())},
      {"token route without the token", "GET /tasks/next HTTP/1.1\r\n\r\n", false,
       json_answer(STATUS_UNAUTHORIZED, Json{{"error", "Invalid Flow bridge token"}})},
  };
  // Each case runs on its own connection; only the token case is expected to log, as the check
  // after the loop shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request, c.end_sending), c.answer);
  }
  std::lock_guard lock(log_mutex);
  // expected_len=11 is the length of "flow-secret"; got_len=0 because the request carried no token
  // header at all.
  EXPECT_EQ(logs, std::vector<std::string>{
                      "[FlowBridge] invalid token for \"GET\" \"/tasks/next\" (got_len=0, expected_len=11)"});
}

TEST_F(BridgeServer, RequestSplitAcrossManySmallWrites) {
  port = start();
  // The request is 59 bytes: a 47-byte head (25 for the request line, 20 for the Content-Length
  // line, 2 for the blank line) and the 12-byte body that Content-Length declares.
  const std::string request = "OPTIONS /tasks HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"a\":\"bcde\"}";
  Socket socket(port);
  for (std::size_t i = 0; i < request.size(); ++i) {
    ASSERT_TRUE(socket.send(request.substr(i, 1)));
    // Every eighth byte waits 5 ms for an early answer and the rest poll with 0 ms, which keeps
    // the 58 checks fast while still giving the server time to react now and then.
    if (i + 1 < request.size()) {
      // Nothing may be answered before the last declared body byte.
      EXPECT_FALSE(socket.readable_within(i % 8 == 0 ? 5 : 0)) << "answered early at byte " << i;
    }
  }
  // Only after the last byte is the declared body complete, so the preflight answer arrives, and
  // read_all returns it once the server closes.
  EXPECT_EQ(socket.read_all(), write_preflight_response());
}

TEST_F(BridgeServer, RealHttpClient) {
  port = start();
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  // The token header is matched with a lowercase name and spaces around the value, while
  // flow-secreX, differing from the token only in its last byte, is refused with 401.
  const std::vector<Case> cases{
      {"health", "/health", {}, 200, R"({"service":"corvane-flow-bridge","success":true})"},
      {"no token", "/tasks/next", {}, 401, R"({"error":"Invalid Flow bridge token"})"},
      {"wrong token",
       "/tasks/next",
       {"X-Flow-Bridge-Token: flow-secreX"},
       401,
       R"({"error":"Invalid Flow bridge token"})"},
      {"right token, unknown route",
       "/nothing",
       {"x-flow-bridge-token:  flow-secret "},
       404,
       R"({"error":"Not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + c.path;
    std::string body;
    curl_slist* headers = nullptr;
    // curl_slist_append returns the new list head, so headers stays nullptr for cases without
    // headers and curl sends only its own defaults.
    for (const auto& h : c.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // curl_easy_setopt is variadic and needs a plain C function pointer, so the captureless lambda
    // is converted with unary +; it must return the byte count it consumed, or curl aborts the
    // transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    // CURLE_OK means the HTTP exchange completed, 401 and 404 included, so the status code is
    // checked separately.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
    // Freed only after the transfer, because the handle refers to the list while it performs.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}

TEST_F(BridgeServer, SizeLimitAndEarlyAnswer) {
  FlowBridgeServerOptions options;
  // Generous: bodies of 25 MiB and a drain of 64 MiB are read at a capped rate, which a busy machine slows
  // down further. Only a failing run waits these out.
  options.body_timeout = std::chrono::seconds(240);
  options.linger_timeout = std::chrono::seconds(240);
  port = start(options);
  // The limit counts head and body together: the first request totals exactly limit bytes, the
  // second limit + 1.
  const std::size_t limit = FLOW_BRIDGE_MAX_REQUEST_BYTES;
  const std::string head = "OPTIONS /tasks HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n";
  const std::string too_large = json_answer(STATUS_BAD_REQUEST, Json{{"error", "Request too large"}});
  {
    SCOPED_TRACE("exactly the limit, still incomplete: read on, then served at the end of sending");
    Socket socket(port);
    // With the body still short of its declared length, the server must keep reading and stay
    // silent until end_sending(), then serve the request.
    ASSERT_TRUE(socket.send(head + std::string(limit - head.size(), 'a')));
    EXPECT_FALSE(socket.readable_within(200));
    socket.end_sending();
    EXPECT_EQ(socket.read_all(), write_preflight_response());
  }
  {
    SCOPED_TRACE("one byte more: refused, and the client reads the answer");
    Socket socket(port);
    // One byte over the limit turns the answer into the too-large error instead of the preflight.
    ASSERT_TRUE(socket.send(head + std::string(limit + 1 - head.size(), 'a')));
    socket.end_sending();
    EXPECT_EQ(socket.read_all(), too_large);
  }
  {
    SCOPED_TRACE("a client that goes on sending after the answer still reads it instead of a reset");
    Socket socket(port);
    bool sent = false;
    // Sends limit + 64 MiB after the head; the send must succeed, so the server keeps draining
    // input after its answer rather than closing with unread data, which in TCP resets the
    // connection and loses the answer.
    std::thread writer([&] { sent = socket.send(head + std::string(limit + 64 * 1024 * 1024, 'a')); });
    writer.join();
    EXPECT_TRUE(sent);
    socket.end_sending();
    EXPECT_EQ(socket.read_all(), too_large);
  }
}

// The web view's helper processes are started by the toolkit, which does not close our descriptors:
// only close-on-exec sockets keep the bridge port out of page content processes.
TEST_F(BridgeServer, ListeningAndAcceptedSocketsAreCloseOnExec) {
  port = start();
  Socket client(port);                                   // created close-on-exec by the test itself
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n"));  // incomplete: the connection stays open

  // Lists the descriptors of this process whose /proc/self/fd link starts with "socket:", which
  // covers every socket in the process, the test's and the server's alike.
  auto sockets = [] {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target.string().rfind("socket:", 0) == 0) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
  };
  // Listener, our client and the accepted end.
  ::corvane::test_support::wait_until([&] { return sockets().size() >= 3; });
  auto found = sockets();
  // The accepted end exists only once the serving thread has accepted, hence the wait before the
  // list is taken again.
  ASSERT_GE(found.size(), 3u);
  for (int fd : found) {
    SCOPED_TRACE(fd);
    // F_GETFD returns the descriptor flags; FD_CLOEXEC must be set on each socket found, not only
    // on the listener.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

TEST_F(BridgeServer, SecondListenerOnThePortLogsAndReturns) {
  port = start();
  FlowBridgeServerOptions options;
  options.port = port;
  // Called on the test thread itself: only its return lets the assertions below run.
  run_flow_bridge_server(state, options);  // returns: the port is taken
  std::lock_guard lock(log_mutex);
  // Exactly one line: the bind failure, with address, port and the system's error text.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "[FlowBridge] Failed to bind 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // The first listener is unaffected.
  EXPECT_NE(exchange("GET /health HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
}

TEST_F(BridgeServer, IdleConnectionIsClosedWithoutAnswer) {
  FlowBridgeServerOptions options;
  // 300 ms without a complete head ends the connection; the 20-second wait below is only an upper
  // bound for slow machines.
  options.idle_timeout = std::chrono::milliseconds(300);
  port = start(options);
  Socket socket(port);
  ASSERT_TRUE(socket.send("GET /heal"));
  EXPECT_TRUE(socket.readable_within(20'000));
  // Readable with nothing to read means the server closed the connection without writing any
  // answer.
  EXPECT_EQ(socket.read_all(), "");
}

TEST_F(BridgeServer, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  FlowBridgeServerOptions options;
  // Two incomplete requests take both slots, so a third connection is held unserved.
  options.max_connections = 2;
  port = start(options);
  Socket first(port), second(port);
  ASSERT_TRUE(first.send("GET /he"));
  ASSERT_TRUE(second.send("GET /he"));
  // The listener takes connections in arrival order, so the third one is the one left waiting.
  Socket third(port);
  ASSERT_TRUE(third.send("GET /health HTTP/1.1\r\n\r\n"));
  // 300 ms of silence shows that the third request, complete in itself, is not being served.
  EXPECT_FALSE(third.readable_within(300)) << "served beyond the cap";
  // Closing the first connection frees its slot, so the third is accepted and answered.
  first.close();
  EXPECT_TRUE(third.readable_within(20'000));
  EXPECT_NE(third.read_all().find("200 OK"), std::string::npos);
  // The second kept its slot all along and now completes its split request for /health.
  ASSERT_TRUE(second.send("alth HTTP/1.1\r\n\r\n"));
  EXPECT_NE(second.read_all().find("200 OK"), std::string::npos);
}

// The same client run as the test's user and as another: one connection per request, each line telling
// what came back before the server closed (or reset) the connection.
std::vector<Json> exchanges_as(bool other_user, std::uint16_t port, const std::vector<std::string>& requests) {
  // Requests and answers go through latin-1, so every byte value round-trips through the JSON
  // argument and output; "reset" and "timed out" tell a refused connection apart from one left
  // hanging.
  static const char* const kClient = R"(import json, socket, sys
for request in json.loads(sys.argv[2]):
    answer, end = b"", "closed"
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30) as s:
            s.sendall(request.encode("latin-1"))
            while chunk := s.recv(65536):
                answer += chunk
    except socket.timeout:
        end = "timed out"
    except ConnectionError:
        end = "reset"
    print(json.dumps({"answer": answer.decode("latin-1"), "end": end}), flush=True)
)";
  // argv[1] is the port and argv[2] the JSON list of requests, matching sys.argv in the script.
  std::vector<std::string> argv{"python3", "-c", kClient, std::to_string(port), json::dump(Json(requests))};
  ::corvane::test_support::PipedChild client(other_user ? ::corvane::test_support::as_other_user(std::move(argv))
                                                        : std::move(argv));
  std::vector<Json> out;
  // One output line per request; a line missing for 60 s stops reading, and the callers' size
  // assertions then fail.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto line = client.line(std::chrono::seconds(60));
    if (!line) break;
    out.push_back(Json::parse(*line));
  }
  return out;
}

// The open routes need no token, so the bridge serves the user's own processes alone: another local user
// is refused on every route, with the token too, before anything is read; the same client run as the
// user gets every answer.
TEST_F(BridgeServer, AnotherUsersConnectionsAreRefusedOnEveryRoute) {
  // as_other_user needs root to switch users, so unprivileged runs skip.
  if (::geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
  // The user's images where the issue found them: a private folder, private files.
  ::corvane::test_support::TempDir out("corvane-owners");
  ::chmod(out.path.c_str(), 0700);
  const std::string photo = std::string("\x89PNG\r\n\x1a\n", 8) + "the user's photo";
  const std::string reference = std::string("\x89PNG\r\n\x1a\n", 8) + "a reference";
  // Files are 0600 in a 0700 folder, so the other user can reach their bytes only through the
  // bridge.
  for (const auto& [name, bytes] : {std::pair{"photo.png", photo}, std::pair{"refer1.png", reference}}) {
    std::ofstream(out.path / name, std::ios::binary) << bytes;
    ::chmod((out.path / name).c_str(), 0600);
  }
  state->config.output_dir = out.path.string();
  // The key is the id used in the /reference-files/ request below; its value is the file served
  // for it.
  state->reference_files["flow_1700000000000_0_refer1"] = out.path / "refer1.png";
  port = start();

  struct Case {
    const char* name;
    std::string request;
    std::string answer_start;  // of the user's answer
    std::string answer_end;
  };
  const std::string health = json_answer(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}});
  const std::string no_task = json_answer(STATUS_OK, Json{{"task", nullptr}});
  const std::vector<Case> cases{
      {"health", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", health, ""},
      {"preflight", "OPTIONS /files/photo.png HTTP/1.1\r\n\r\n", std::string(write_preflight_response()), ""},
      {"an output-folder file", "GET /files/photo.png HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", photo},
      {"a reference file", "GET /reference-files/flow_1700000000000_0_refer1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       reference},
      {"a token route with the right token", "GET /tasks/next HTTP/1.1\r\nX-Flow-Bridge-Token: flow-secret\r\n\r\n",
       no_task, ""},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) requests.push_back(c.request);

  // The other user goes first; the same requests then succeed for this user, so a refusal cannot
  // come from the requests themselves.
  const auto theirs = exchanges_as(true, port, requests);
  const auto ours = exchanges_as(false, port, requests);
  ASSERT_EQ(theirs.size(), cases.size());
  ASSERT_EQ(ours.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Refused before reading: no bytes come back and the connection is closed or reset, never left
    // to time out.
    EXPECT_EQ(theirs[i]["answer"].get<std::string>(), "");
    EXPECT_NE(theirs[i]["end"].get<std::string>(), "timed out");
    const std::string answer = ours[i]["answer"];
    // Each of this user's answers must end with a clean close, start with the expected head and,
    // for files, end with their bytes.
    EXPECT_EQ(ours[i]["end"].get<std::string>(), "closed");
    EXPECT_TRUE(answer.starts_with(cases[i].answer_start)) << answer;
    EXPECT_TRUE(answer.ends_with(cases[i].answer_end)) << answer;
  }
  // One line for the refused user, however many connections it tried.
  std::lock_guard lock(log_mutex);
  // Five connections from the other user must yield exactly one refusal line, naming that user's
  // uid.
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       fmt::format(FLOW_BRIDGE_REFUSED_USER_LINE, ::corvane::test_support::kNobody)),
            1);
  // No refusal line may name any other uid, so this process's own connections were never refused.
  EXPECT_FALSE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with("[FlowBridge] refused") &&
           line.find(std::to_string(::corvane::test_support::kNobody)) == std::string::npos;
  }));
}

// A connection whose owner the kernel cannot name is refused too: here its client closed the socket
// while the connection still waited to be accepted, and the kernel keeps no owner for it.
TEST_F(BridgeServer, ConnectionOfUnknownOwnerIsRefused) {
  FlowBridgeServerOptions options;
  // With one slot, the next connection waits in the listen queue, unaccepted, while its client
  // sends and closes.
  options.max_connections = 1;
  port = start(options);
  auto first = std::make_unique<Socket>(port);
  ASSERT_TRUE(first->send("GET /he"));  // holds the one slot
  {
    // Leaving this scope closes the client socket while its connection is still queued.
    Socket gone(port);
    ASSERT_TRUE(gone.send("GET /health HTTP/1.1\r\n\r\n"));
  }
  // Freeing the only slot lets the server accept the queued connection whose client is gone.
  first.reset();
  const std::string line =
      fmt::format(FLOW_BRIDGE_UNKNOWN_OWNER_LINE, "no process holds the socket at the other end any more");
  // The refusal is logged from the serving thread, so the test polls the log under the lock.
  EXPECT_TRUE(::corvane::test_support::wait_until([&] {
    std::lock_guard lock(log_mutex);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }));
  // The user's own next connection is served as ever.
  EXPECT_NE(exchange("GET /health HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
}

}  // namespace
}  // namespace corvane::bridge
