/*
 * Drives route_flow_bridge_request with hand-built requests and checks the exact status lines and
 * bodies. The tests cover which routes are public, how the token header is matched and logged, and
 * how a target splits into path and query. One test walks the table from flow_bridge_routes and
 * checks each entry's token flag and listed outcomes against what the router really answers. A log
 * sink set for each test collects lines for the refusal-log check.
 */
#include "bridge/routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"

namespace corvane::bridge {
namespace {

struct Answer {
  std::string status_line;
  std::string body;
};

// Expects a full head ending in a blank line; the body starts 4 bytes after it.
Answer split(const std::string& bytes) {
  std::size_t line_end = bytes.find("\r\n");
  std::size_t head_end = bytes.find("\r\n\r\n");
  return {bytes.substr(0, line_end), bytes.substr(head_end + 4)};
}

class BridgeRoutes : public ::testing::Test {
 public:
  void SetUp() override {
    state.config.token = "flow-secret";
    // The captureless lambda gets the fixture as its context pointer. TearDown clears the sink so
    // that later logging never reaches a destroyed fixture.
    set_log_sink([](std::string_view line, void* self) { static_cast<BridgeRoutes*>(self)->logs.emplace_back(line); },
                 this);
  }
  void TearDown() override { set_log_sink(nullptr, nullptr); }

  Answer route(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    FlowBridgeRequest request{std::move(method), std::move(target), std::move(headers), ""};
    return split(route_flow_bridge_request(std::move(request), state).bytes);
  }

  FlowBridgeState state;
  std::vector<std::string> logs;
};

// OPTIONS on any path, GET /health (a query is allowed) and the file routes answer without the
// token. Every other request meets the token check first, so an unknown path gives 401 without the
// token and 404 with it. A near miss such as /health/, a lower-case method or HEAD falls through
// to that check.
TEST_F(BridgeRoutes, PublicRoutesTokenAndFallThrough) {
  const std::pair<std::string, std::string> token{"X-Flow-Bridge-Token", "flow-secret"};
  const std::string not_found = R"({"error":"Not found"})";
  const std::string refused = R"({"error":"Invalid Flow bridge token"})";
  const std::string health = R"({"service":"corvane-flow-bridge","success":true})";
  struct Case {
    const char* name;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string status_line, body;
  };
  // The token header name matches in any case, but the value must match exactly in bytes and
  // length, and only the first header of that name is used.
  const std::vector<Case> cases{
      {"preflight on any path without token", "OPTIONS", "/whatever?x", {}, "HTTP/1.1 204 No Content", ""},
      {"health with a query", "GET", "/health?x=1", {}, "HTTP/1.1 200 OK", health},
      {"health with a trailing slash needs the token", "GET", "/health/", {}, "HTTP/1.1 401 Unauthorized", refused},
      {"health with a trailing slash, token given", "GET", "/health/", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"POST to health", "POST", "/health", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"methods are case-sensitive", "get", "/health", {}, "HTTP/1.1 401 Unauthorized", refused},
      {"HEAD reaches only the token check and 404", "HEAD", "/health", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"file name with a percent escape",
       "GET",
       "/files/%41.png",
       {},
       "HTTP/1.1 400 Bad Request",
       R"({"error":"Invalid file name"})"},
      {"file name with a non-ASCII letter",
       "GET",
       "/files/\xea\xb0\x80.png",
       {},
       "HTTP/1.1 400 Bad Request",
       R"({"error":"Invalid file name"})"},
      {"reference key holding a slash",
       "GET",
       "/reference-files/a/b.png",
       {},
       "HTTP/1.1 400 Bad Request",
       R"({"error":"Invalid reference file key"})"},
      {"wrong token on an unknown path answers 401 before 404",
       "GET",
       "/nope",
       {{"X-Flow-Bridge-Token", "flow-secreT"}},
       "HTTP/1.1 401 Unauthorized",
       refused},
      {"token header name in lower case",
       "GET",
       "/nope",
       {{"x-flow-bridge-token", "flow-secret"}},
       "HTTP/1.1 404 Not Found",
       not_found},
      {"only the first token header counts",
       "GET",
       "/nope",
       {{"X-Flow-Bridge-Token", "x"}, token},
       "HTTP/1.1 401 Unauthorized",
       refused},
      {"a longer token sharing the prefix",
       "GET",
       "/nope",
       {{"X-Flow-Bridge-Token", "flow-secret2"}},
       "HTTP/1.1 401 Unauthorized",
       refused},
      {"GET /tasks", "GET", "/tasks", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"GET /tasks/{id}/ has a second segment", "GET", "/tasks/x/", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"POST /tasks/next", "POST", "/tasks/next", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"POST /tasks/{id} without an action", "POST", "/tasks/x", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"POST /tasks/{id}/other", "POST", "/tasks/x/completed", {token}, "HTTP/1.1 404 Not Found", not_found},
      {"PUT /tasks", "PUT", "/tasks", {token}, "HTTP/1.1 404 Not Found", not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = route(c.method, c.target, c.headers);
    EXPECT_EQ(answer.status_line, c.status_line);
    EXPECT_EQ(answer.body, c.body);
  }
}

// The log line shows the method and the path without its query, and gives only the lengths of the
// sent and configured tokens. A missing header counts as length 0.
TEST_F(BridgeRoutes, RefusalLogShowsLengthsNeverTokens) {
  route("POST", "/tasks?limit=2", {{"X-Flow-Bridge-Token", "guess"}});
  route("GET", "/tasks/next", {});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[FlowBridge] invalid token for \"POST\" \"/tasks\" (got_len=5, expected_len=11)");
  EXPECT_EQ(logs[1], "[FlowBridge] invalid token for \"GET\" \"/tasks/next\" (got_len=0, expected_len=11)");
}

// With an empty configured token, every request is refused, even one with an empty header. The
// matcher is false when both values are empty and when their lengths differ.
TEST_F(BridgeRoutes, EmptyConfiguredTokenAdmitsNothing) {
  state.config.token.clear();
  for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{},
                              std::vector<std::pair<std::string, std::string>>{{"X-Flow-Bridge-Token", ""}}}) {
    EXPECT_EQ(route("GET", "/nope", headers).status_line, "HTTP/1.1 401 Unauthorized");
  }
  EXPECT_FALSE(flow_bridge_token_matches("", ""));
  EXPECT_TRUE(flow_bridge_token_matches("a", "a"));
  EXPECT_FALSE(flow_bridge_token_matches("", "a"));
  EXPECT_FALSE(flow_bridge_token_matches("ab", "a"));
}

// The reference is written from the route table: each route there answers, for a request with nothing
// in the state and an empty body, only what its entry says it may, and the token as its entry says.
TEST_F(BridgeRoutes, EveryRouteAnswersAsItsEntrySays) {
  const std::pair<std::string, std::string> token{"X-Flow-Bridge-Token", "flow-secret"};
  for (const FlowBridgeRouteInfo& entry : flow_bridge_routes()) {
    std::string target(entry.pattern);
    if (target.ends_with("/**")) target.resize(target.size() - 3);
    for (std::string_view piece : {"{*}", "{}"}) {
      if (auto at = target.find(piece); at != std::string::npos) target.replace(at, piece.size(), "x");
    }
    SCOPED_TRACE(std::string(entry.method) + " " + target);
    const std::string method(entry.method);

    const Answer without = route(method, target);
    // A 401 without the token must happen exactly when the entry says the route needs one.
    EXPECT_EQ(without.status_line == "HTTP/1.1 401 Unauthorized", entry.needs_token);

    const Answer with = route(method, target, {token});
    // A body that is not JSON, or has no error field, gives an empty string.
    const std::string error = json::parse(with.body).value_or(Json::object()).value("error", std::string());
    bool documented = false;
    bool fixed_only = true;
    bool fixed_match = false;
    // The answer's status must be listed for the entry. If every listed outcome with that status
    // names an error, the body's error must equal one of them. An outcome with an empty error
    // allows any body.
    for (const FlowBridgeOutcome& outcome : entry.outcomes) {
      if ("HTTP/1.1 " + std::string(outcome.status) != with.status_line) continue;
      documented = true;
      fixed_only = fixed_only && !outcome.error.empty();
      fixed_match = fixed_match || outcome.error == error;
    }
    EXPECT_TRUE(documented) << with.status_line;
    if (documented && fixed_only) {
      EXPECT_TRUE(fixed_match) << with.body;
    }
  }
  // The refusals above used up the refusal line's burst; the next test starts with all of it.
  set_invalid_token_line_rate(20, 1);
}

// The path is everything before the first '?', and the query runs from there to the next '?'.
// Percent escapes, dot segments and trailing slashes are left untouched.
TEST(BridgeTargets, PathAndQuery) {
  struct Case {
    std::string target, path, query;
  };
  const std::vector<Case> cases{
      {"/tasks/next-batch?limit=2", "/tasks/next-batch", "limit=2"},
      {"/a?b?c", "/a", "b"},
      {"/a", "/a", ""},
      {"?x", "", "x"},
      {"/A%2F/./b/", "/A%2F/./b/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(flow_bridge_path(c.target), c.path);
    EXPECT_EQ(flow_bridge_query(c.target), c.query);
  }
}

}  // namespace
}  // namespace corvane::bridge
