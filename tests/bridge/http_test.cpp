#include "bridge/http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::bridge {
namespace {

using Step = FlowBridgeRequestReader::Step;

// Feeds `bytes` in pieces of `piece` bytes and reports the step after the last piece fed.
std::pair<Step, std::size_t> feed(const std::string& bytes, std::size_t piece) {
  FlowBridgeRequestReader reader;
  Step step = Step::read_more;
  std::size_t fed = 0;
  while (fed < bytes.size() && step == Step::read_more) {
    std::size_t n = std::min(piece, bytes.size() - fed);
    step = reader.append(std::string_view(bytes).substr(fed, n));
    fed += n;
  }
  return {step, fed};
}

TEST(BridgeFraming, DeclaredLength) {
  struct Case {
    const char* name;
    std::string head;                     // without the final CRLFCRLF
    std::optional<std::size_t> declared;  // what the scan must find
  };
  const std::vector<Case> cases{
      {"plain", "POST /tasks HTTP/1.1\r\nContent-Length: 12", 12},
      {"mixed case, blanks around name and value", "POST / HTTP/1.1\r\n  content-LENGTH  :\t 7 ", 7},
      {"leading plus", "POST / HTTP/1.1\r\nContent-Length: +5", 5},
      {"digits then letters", "POST / HTTP/1.1\r\nContent-Length: 12abc", std::nullopt},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -1", std::nullopt},
      {"lone plus", "POST / HTTP/1.1\r\nContent-Length: +", std::nullopt},
      {"empty value", "POST / HTTP/1.1\r\nContent-Length:", std::nullopt},
      {"last line decides, even when unreadable", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: x",
       std::nullopt},
      {"overflowing value", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", std::nullopt},
      {"bare LF line ends", "POST / HTTP/1.1\nContent-Length: 3", 3},
      {"the request line counts when it has a colon", "Content-Length: 4", 4},
      {"invalid UTF-8 elsewhere in the head", "POST /\xff HTTP/1.1\r\nX: \xc3\r\nContent-Length: 2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_content_length(c.head), c.declared);
  }
}

TEST(BridgeFraming, CompletionAcrossPieces) {
  const std::string head = "POST /tasks HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8192}}) {
    SCOPED_TRACE(piece);
    // Complete exactly when the last declared byte arrives; bytes beyond it that came in the same read stay.
    auto [step, fed] = feed(head + "0123456789", piece);
    EXPECT_EQ(step, Step::complete);
    EXPECT_EQ(fed, head.size() + 10);

    auto [short_step, short_fed] = feed(head + "012345678", piece);
    EXPECT_EQ(short_step, Step::read_more);

    // Without a declared length the request is complete once the head has ended.
    auto [bare, bare_fed] = feed("GET /health HTTP/1.1\r\nHost: x\r\n\r\nextra", piece);
    EXPECT_EQ(bare, Step::complete);
  }
  FlowBridgeRequestReader reader;
  EXPECT_EQ(reader.append("GET / HTTP/1.1\r\n\r\nPIPELINED"), Step::complete);
  EXPECT_EQ(reader.received(), "GET / HTTP/1.1\r\n\r\nPIPELINED");
}

TEST(BridgeFraming, SizeRuleOnlyForIncompleteRequests) {
  const std::size_t limit = FLOW_BRIDGE_MAX_REQUEST_BYTES;
  const std::string head = "POST /tasks HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n";
  {
    FlowBridgeRequestReader reader;
    EXPECT_EQ(reader.append(head), Step::read_more);
    EXPECT_EQ(reader.append(std::string(limit - head.size(), 'a')), Step::read_more) << "exactly the limit";
    EXPECT_EQ(reader.append("a"), Step::too_large);
  }
  {
    // A declared length near the top of the range must not wrap around to "complete".
    FlowBridgeRequestReader reader;
    EXPECT_EQ(reader.append("POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\nab"), Step::read_more);
  }
  {
    // Completed by the read that carries it past the limit: served.
    const std::string big_head = "POST /tasks HTTP/1.1\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n";
    FlowBridgeRequestReader reader;
    EXPECT_EQ(reader.append(big_head + std::string(limit - big_head.size(), 'a')), Step::read_more);
    EXPECT_EQ(reader.append(std::string(big_head.size(), 'a')), Step::complete);
  }
  {
    // A head that never ends is refused once it passes the head's own limit, long before the request's.
    FlowBridgeRequestReader reader;
    Step step = Step::read_more;
    std::size_t fed = 0;
    const std::string chunk(FLOW_BRIDGE_READ_CHUNK_BYTES, 'h');
    while (step == Step::read_more) {
      step = reader.append(chunk);
      fed += chunk.size();
    }
    EXPECT_EQ(step, Step::too_large);
    EXPECT_EQ(fed, FLOW_BRIDGE_MAX_HEAD_BYTES + FLOW_BRIDGE_READ_CHUNK_BYTES);
  }
}

TEST(BridgeParsing, Requests) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const std::vector<Case> cases{
      {"usual request",
       "POST /tasks?x=1 HTTP/1.1\r\nHost: a\r\nX-Flow-Bridge-Token: ab:cd\r\n\r\n{\"a\":1}",
       "POST",
       "/tasks?x=1",
       {{"Host", "a"}, {"X-Flow-Bridge-Token", "ab:cd"}},
       "{\"a\":1}"},
      {"only the method", "GET\r\n\r\n", "GET", "", {}, ""},
      {"empty first line", "\r\nHost: a\r\n\r\n", "", "", {{"Host", "a"}}, ""},
      {"runs of blanks between words", "  GET \t  /health\u3000 HTTP/1.1\r\n\r\n", "GET", "/health", {}, ""},
      {"line without colon skipped, case and repeats kept",
       "GET / x\r\nnocolon\r\n a : b \r\nA: c\r\n\r\n",
       "GET",
       "/",
       {{"a", "b"}, {"A", "c"}},
       ""},
      {"invalid UTF-8 becomes U+FFFD", "GET /\xff HTTP/1.1\r\n\r\n\xff", "GET", "/\xef\xbf\xbd", {}, "\xff"},
      {"body not cut to its length",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc\r\n\r\n",
       "POST",
       "/",
       {{"Content-Length", "1"}},
       "abc\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = parse_flow_bridge_request(c.bytes);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->target, c.target);
    EXPECT_EQ(request->headers, c.headers);
    EXPECT_EQ(request->body, c.body);
  }
  EXPECT_EQ(parse_flow_bridge_request("GET /health HTTP/1.1\r\n").error().message, "Invalid HTTP request");
  EXPECT_EQ(parse_flow_bridge_request("").error().message, "Invalid HTTP request");
  EXPECT_EQ(parse_flow_bridge_request("\r\n\r\nGET / HTTP/1.1").error().message, "Missing request line");
}

TEST(BridgeWriters, ExactBytes) {
  EXPECT_EQ(write_json_response(STATUS_BAD_REQUEST, Json{{"error", "Request too large"}}),
            "HTTP/1.1 400 Bad Request\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 29\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Flow-Bridge-Token\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{\"error\":\"Request too large\"}");
  static constexpr char file_answer[] =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: image/png\r\n"
      "Content-Length: 5\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Cache-Control: public, max-age=31536000\r\n"
      "Connection: close\r\n"
      "\r\n"
      "\x89PNG\0";
  EXPECT_EQ(write_file_response(STATUS_OK, "image/png", std::string("\x89PNG\0", 5)),
            std::string(file_answer, sizeof file_answer - 1));
  EXPECT_EQ(write_preflight_response().size(), 212u);
  EXPECT_EQ(write_preflight_response(),
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Flow-Bridge-Token\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n"
            "\r\n");
  // Keys in ascending order; invalid UTF-8 in a message is replaced, never thrown.
  std::string answer = write_json_response(STATUS_OK, Json{{"success", true}, {"removed", 2}});
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "{\"removed\":2,\"success\":true}");
  EXPECT_NO_THROW(write_json_response(STATUS_INTERNAL_ERROR, Json{{"error", "\xff"}}));
}

TEST(BridgeClock, MillisecondsSinceTheEpoch) {
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = now_unix_millis();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LT(now, static_cast<std::uint64_t>(before) + 60'000);
}

}  // namespace
}  // namespace corvane::bridge
