// Tests against the loopback test server (tests/fakes/http_server.py), with the log of the requests it
// answered, so that a test can tell what was asked for and what never was.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "net/http_client.hpp"
#include "support/http_server.hpp"
#include "support/waiting.hpp"

namespace corvane::acquire {

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl would send loopback requests to a proxy named in the environment.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    ASSERT_NE(server_.port(), 0) << "the loopback HTTP server did not start";
  }

  std::string url(std::string_view path) const { return server_.url(path); }

  // Every request the server has answered so far, in order: {"method", "path", "agent", "accept"}.
  std::vector<Json> requests() {
    auto client = net::HttpClient::create();
    EXPECT_TRUE(client);
    auto log = client->get(url("/log"));
    EXPECT_TRUE(log) << log.error().message;
    return log ? Json::parse(log->body).get<std::vector<Json>>() : std::vector<Json>{};
  }
  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const Json& r : requests()) paths.push_back(r["path"].get<std::string>());
    return paths;
  }

  test_support::LoopbackHttpServer server_;
};

// `expected` is the whole message, or its beginning when it ends in "…" (the client's or the system's
// own text follows).
inline bool message_matches(const std::string& message, const std::string& expected) {
  const std::string ellipsis = "…";
  if (!expected.ends_with(ellipsis)) return message == expected;
  const std::string prefix = expected.substr(0, expected.size() - ellipsis.size());
  return message.starts_with(prefix) && message.size() > prefix.size();
}
inline void expect_message(const std::string& message, const std::string& expected) {
  if (!expected.ends_with("…")) {
    EXPECT_EQ(message, expected);
    return;
  }
  EXPECT_TRUE(message_matches(message, expected)) << message;
}

// Runs `attempt` with `limit` and, while the failure text it answers shows that limit passing where another
// failure is expected, again with the limit doubled (up to 16 s): on a busy machine the server can take
// longer than a short limit to answer what comes before the failure under test (the head before a stalled
// body, the requests before the failing one). Answers the last text.
template <class Attempt>
std::string with_time_to_answer(std::chrono::milliseconds limit, const std::string& expected, Attempt&& attempt) {
  std::string text;
  test_support::grow_limit_until(
      limit, std::max<std::chrono::milliseconds>(limit, std::chrono::seconds(16)),
      [&](std::chrono::milliseconds now) { text = attempt(now); },
      [&] {
        const bool timed_out =
            text.find("timed out") != std::string::npos || text.find("Timeout was reached") != std::string::npos;
        return message_matches(text, expected) || !timed_out;
      });
  return text;
}

}  // namespace corvane::acquire
