/*
 * Tests HttpClient against a loopback server. It covers the GET outcome for each way an exchange
 * can end, and the address rule that refuses link-local, unspecified and multicast targets before
 * any connection. It also covers downloads that replace a target only when the whole body has come
 * in, and multipart uploads that stream a file. outcome reduces each result to one short string,
 * so cases compare plain text. Cases where the server stalls set a total time-out, which
 * with_time_for_the_head grows when a busy machine sends the head too late.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/waiting.hpp"

namespace corvane::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LoopbackHttpServer;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;

// Every client starts with the user agent that the server's test answers echo back, and adjust may
// change any option before create.
HttpClient client(const std::function<void(HttpOptions&)>& adjust = {}) {
  HttpOptions options;
  options.user_agent = "Corvane Test";
  if (adjust) adjust(options);
  auto made = HttpClient::create(std::move(options));
  EXPECT_TRUE(made) << made.error().message;
  return std::move(*made);
}

// How a request ended, in one line: "ok 200 <body>" or "<kind> <status> <message>".
std::string outcome(const Result<HttpResponse, HttpFailure>& answer) {
  if (answer) return "ok " + std::to_string(answer->status) + " " + answer->body;
  // Indexed by the kind's integer value, so the names follow the enumerators' order. A status
  // refusal reads "status 404 404 Not Found": the code once as the status and once inside the
  // message.
  static constexpr const char* kinds[] = {"request", "status", "body", "empty", "file_create", "file_write"};
  const HttpFailure& f = answer.error();
  return std::string(kinds[static_cast<int>(f.kind)]) + " " + std::to_string(f.status) + " " + f.message;
}

// For the cases that stall after the head: runs `attempt` with a total time-out of `limit`, doubled (up to
// 16 s) while the outcome it answers shows no status, which means the limit passed before the server's
// head. On a busy machine the server can take longer than a short limit to answer at all.
template <class Attempt>
void with_time_for_the_head(std::chrono::milliseconds limit, Attempt&& attempt) {
  std::string got;
  // Stops once got no longer starts with "request 0", which means the head arrived within the
  // limit. The max keeps the ceiling at least as large as the first limit.
  test_support::grow_limit_until(
      limit, std::max<std::chrono::milliseconds>(limit, 16s),
      [&](std::chrono::milliseconds now) { got = attempt(now); }, [&] { return !got.starts_with("request 0"); });
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Port 0 means the server never started, and every case would then fail with a connection error.
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "the loopback HTTP server did not start"; }
  LoopbackHttpServer server_;
};

TEST_F(HttpClientTest, GetTellsWhereTheExchangeStopped) {
  // The cases cover a plain body, a redirect, an empty body, status refusals, size limits, a
  // dropped connection, stalls before and after the head, refused schemes, too many redirects and
  // malformed URLs. "request 0" means that no status was received.
  struct Case {
    std::string url;
    std::function<void(HttpOptions&)> adjust;
    std::string outcome;                                            // exact, or a prefix when it ends in "…"
    std::optional<std::chrono::milliseconds> limit = std::nullopt;  // the total time-out, where the server stalls
  } cases[] = {
      {server_.url("/img/a.png"), {}, "ok 200 image /img/a.png for Corvane Test"},
      {server_.url("/redirect?to=/img/b.webp"), {}, "ok 200 image /img/b.webp for Corvane Test"},
      {server_.url("/empty"), {}, "ok 200 "},
      {server_.url("/missing"), {}, "status 404 404 Not Found"},
      {server_.url("/teapot"), {}, "status 499 499 <unknown status code>"},
      {server_.url("/big/1000"), [](HttpOptions& o) { o.max_body_bytes = 1000; }, "ok 200 …"},
      {server_.url("/big/5000"), [](HttpOptions& o) { o.max_body_bytes = 1000; },
       "body 200 the body is larger than 1000 bytes"},
      {server_.url("/abort"), {}, "body 200 …"},
      {server_.url("/stall-body"), {}, "body 200 …", 500ms},
      {server_.url("/slow"), {}, "request 0 …", 300ms},
      {server_.url("/redirect?to=file:///etc/hostname"), {}, "request 0 …"},
      {server_.url("/redirect?to=" + server_.url("/redirect?to=/img/x.png")),
       [](HttpOptions& o) { o.max_redirects = 1; }, "request 0 …"},
      {"ftp://127.0.0.1/x.png", {}, "request 0 …"},
      {"file:///etc/hostname", {}, "request 0 …"},
      {"http://", {}, "request 0 …"},
      {"not a url", {}, "request 0 …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string got;
    std::chrono::steady_clock::duration took{};
    // Each attempt makes a new client with the case's options and, when given, the total time-out.
    // took measures that one attempt.
    auto attempt = [&](std::optional<std::chrono::milliseconds> limit) {
      const auto start = std::chrono::steady_clock::now();
      got = outcome(client([&](HttpOptions& o) {
                      if (c.adjust) c.adjust(o);
                      if (limit) o.total_timeout = *limit;
                    }).get(c.url));
      took = std::chrono::steady_clock::now() - start;
      return got;
    };
    // Only cases that expect a status grow the limit. For /slow the time-out itself is the
    // expected outcome, so one run at the short limit is enough.
    if (c.limit && !c.outcome.starts_with("request 0")) {
      with_time_for_the_head(*c.limit, attempt);
    } else {
      attempt(c.limit);
    }
    // A trailing … turns the rest into a prefix, and at least one more character must follow, such
    // as a body or a message.
    if (c.outcome.ends_with("…")) {
      std::string prefix = c.outcome.substr(0, c.outcome.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
    EXPECT_LT(took, 20s);  // the time-outs hold, far below the server's 30 s
  }
}

TEST_F(HttpClientTest, AnswerCarriesTypeAndFinalUrl) {
  auto answer = client().get(server_.url("/redirect?to=/img/b.webp"));
  ASSERT_TRUE(answer) << answer.error().message;
  // The type and the URL come from the last hop of the redirect, not from the first request.
  EXPECT_EQ(answer->content_type, "image/webp");
  EXPECT_EQ(answer->final_url, server_.url("/img/b.webp"));
  auto odd = client().get(server_.url("/odd-type"));
  ASSERT_TRUE(odd);
  // A Content-Type that fails is_valid_header_value is handed back as it came instead of making
  // the request fail.
  EXPECT_FALSE(is_valid_header_value(odd->content_type)) << odd->content_type;
}

TEST(AddressRule, RefusesLinkLocalUnspecifiedAndMulticastOnly) {
  // Address builders. v4 fills the first four bytes, v6 sets leading and trailing bytes with zeros
  // between, and mapped gives ::ffff:a.b.c.d.
  auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    platform::IpAddress ip;
    ip.bytes = {a, b, c, d};
    return ip;
  };
  auto v6 = [](std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> tail = {}) {
    platform::IpAddress ip;
    ip.v6 = true;
    std::copy(head.begin(), head.end(), ip.bytes.begin());
    std::copy(tail.begin(), tail.end(), ip.bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return ip;
  };
  auto mapped = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v6({}, {0xFF, 0xFF, a, b, c, d});
  };
  const std::string link = "link-local addresses are not fetched";
  const std::string unspecified = "unspecified addresses are not fetched";
  const std::string multicast = "multicast addresses are not fetched";
  // Cases sit on both sides of each edge: 169.254 refused but 169.255 allowed, 224–239 refused but
  // 240 allowed, fe80–febf refused but fec0 allowed. Loopback and private ranges stay allowed, and
  // mapped IPv4 follows the IPv4 rule.
  struct Case {
    const char* what;
    platform::IpAddress ip;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {"169.254.169.254", v4(169, 254, 169, 254), link},
      {"169.254.0.0", v4(169, 254, 0, 0), link},
      {"169.255.0.1", v4(169, 255, 0, 1), ""},
      {"0.0.0.0", v4(0, 0, 0, 0), unspecified},
      {"224.0.0.1", v4(224, 0, 0, 1), multicast},
      {"239.255.255.255", v4(239, 255, 255, 255), multicast},
      {"240.0.0.1", v4(240, 0, 0, 1), ""},
      {"127.0.0.1", v4(127, 0, 0, 1), ""},
      {"10.0.0.1", v4(10, 0, 0, 1), ""},
      {"192.168.1.1", v4(192, 168, 1, 1), ""},
      {"172.16.0.1", v4(172, 16, 0, 1), ""},
      {"fe80::1", v6({0xFE, 0x80}, {1}), link},
      {"febf::1", v6({0xFE, 0xBF}, {1}), link},
      {"fec0::1", v6({0xFE, 0xC0}, {1}), ""},
      {"ff02::1", v6({0xFF, 0x02}, {1}), multicast},
      {"::", v6({}), unspecified},
      {"::1", v6({}, {1}), ""},
      {"fd00::1", v6({0xFD}, {1}), ""},
      {"::ffff:169.254.169.254", mapped(169, 254, 169, 254), link},
      {"::ffff:0.0.0.0", mapped(0, 0, 0, 0), unspecified},
      {"::ffff:224.0.0.1", mapped(224, 0, 0, 1), multicast},
      {"::ffff:127.0.0.1", mapped(127, 0, 0, 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // value_or("") turns an allowed address into the empty expected text.
    EXPECT_EQ(std::string(refused_address_reason(c.ip).value_or("")), c.refusal);
  }
}

// Names are resolved by the test itself (no lookup is made) to addresses that are not this machine's. The
// refusal text comes from the check that runs before a socket exists: had a connection been tried, the
// answer would be a connection error (nothing is there, and only loopback is reachable).
TEST_F(HttpClientTest, RefusedAddressesAreNeverConnected) {
  const std::string port = std::to_string(server_.port());
  // Each entry reads host:port:address, with IPv6 in brackets. Only here.test carries the server's
  // real port, so the allowed case reaches it.
  HttpClient resolving = client([&](HttpOptions& o) {
    o.resolve = {"metadata.test:80:169.254.169.254",
                 "any.test:80:0.0.0.0",
                 "group.test:80:224.0.0.1",
                 "link6.test:80:[fe80::1]",
                 "mapped.test:80:[::ffff:169.254.169.254]",
                 "group6.test:80:[ff02::1]",
                 "any6.test:80:[::]",
                 "here.test:" + port + ":127.0.0.1"};
  });
  struct Case {
    std::string url;
    std::string outcome;
  } cases[] = {
      {"http://metadata.test/latest", "request 0 link-local addresses are not fetched"},
      {"http://any.test/", "request 0 unspecified addresses are not fetched"},
      {"http://group.test/", "request 0 multicast addresses are not fetched"},
      {"http://link6.test/", "request 0 link-local addresses are not fetched"},
      {"http://mapped.test/", "request 0 link-local addresses are not fetched"},
      {"http://group6.test/", "request 0 multicast addresses are not fetched"},
      {"http://any6.test/", "request 0 unspecified addresses are not fetched"},
      // Every redirect is checked as well.
      {server_.url("/redirect?to=http://metadata.test/latest"), "request 0 link-local addresses are not fetched"},
      // Loopback stays allowed, also under a name.
      {"http://here.test:" + port + "/img/a.png", "ok 200 image /img/a.png for Corvane Test"},
  };
  // One client serves all the cases, so a refusal must not spoil the requests that follow.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcome(resolving.get(c.url)), c.outcome);
  }
}

TEST_F(HttpClientTest, DownloadReplacesTheTargetOnlyWhenWhole) {
  // Before each attempt the target is rewritten with "earlier", so any change to it or any
  // leftover temporary file from a failed download shows.
  TempDir dir("corvane-net");
  const fs::path target = dir.path / "clip.mp4";
  struct Case {
    std::string url;
    std::function<void(HttpOptions&)> adjust;
    std::string failure;                                            // "<kind> <status>"
    std::optional<std::chrono::milliseconds> limit = std::nullopt;  // the total time-out, where the server stalls
  } failures[] = {
      {server_.url("/missing"), {}, "status 404"},
      {server_.url("/empty"), {}, "empty 200"},
      {server_.url("/abort"), {}, "body 200"},
      {server_.url("/stall-body"), {}, "body 200", 500ms},
      {server_.url("/big/5000"), [](HttpOptions& o) { o.max_body_bytes = 1000; }, "body 200"},
      {server_.url("/slow"), {}, "request 0", 300ms},
      {server_.url("/redirect?to=ftp://127.0.0.1/x"), {}, "request 0"},
  };
  static constexpr const char* kinds[] = {"request", "status", "body", "empty", "file_create", "file_write"};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.url);
    // Result needs a starting value: a default failure, which every attempt replaces.
    Result<Downloaded, HttpFailure> got = HttpFailure{};
    std::string failure;
    auto attempt = [&](std::optional<std::chrono::milliseconds> limit) {
      std::ofstream(target) << "earlier";
      got = client([&](HttpOptions& o) {
              if (c.adjust) c.adjust(o);
              if (limit) o.total_timeout = *limit;
            }).download_to(c.url, target);
      failure = got ? "ok"
                    : std::string(kinds[static_cast<int>(got.error().kind)]) + " " + std::to_string(got.error().status);
      return failure;
    };
    // Same rule as in the GET test: only cases that expect a status grow the limit.
    if (c.limit && c.failure != "request 0") {
      with_time_for_the_head(*c.limit, attempt);
    } else {
      attempt(c.limit);
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"clip.mp4"});  // no temporary file left
  }

  HttpClient one = client();
  // A 300000-byte body reached through a redirect. The byte count, type and final URL describe the
  // last hop, and the file holds every byte.
  auto whole = one.download_to(server_.url("/redirect?to=/big/300000"), target);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->bytes, 300000u);
  EXPECT_EQ(whole->content_type, "image/png");
  EXPECT_EQ(whole->final_url, server_.url("/big/300000"));
  EXPECT_EQ(read_file(target), std::string(300000, 'x'));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"clip.mp4"});

  // A caller that keeps empty bodies gets an empty file; a status refusal makes no file at all.
  ASSERT_TRUE(one.download_to(server_.url("/empty"), dir.path / "empty.mp3", true));
  EXPECT_EQ(read_file(dir.path / "empty.mp3"), "");
  EXPECT_FALSE(one.download_to(server_.url("/missing"), dir.path / "none.mp3", true));
  EXPECT_FALSE(fs::exists(dir.path / "none.mp3"));
}

TEST_F(HttpClientTest, DownloadFileFailuresCarryTheSystemsText) {
  TempDir dir("corvane-net");
  fs::create_directory(dir.path / "folder");
  std::ofstream(dir.path / "folder" / "inside") << "x";
  HttpClient one = client();
  // The temporary file can't be created in a missing folder, so the kind is file_create and the
  // message is the system's text.
  auto no_folder = one.download_to(server_.url("/img/a.png"), dir.path / "missing" / "a.png");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, HttpFailureKind::file_create);
  EXPECT_EQ(no_folder.error().message, "No such file or directory");
  // The rename over a folder fails only once the body is in: the temporary file goes with it.
  auto over_folder = one.download_to(server_.url("/img/a.png"), dir.path / "folder");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().kind, HttpFailureKind::file_write);
  EXPECT_EQ(over_folder.error().message, "Is a directory");
  // Only folder is left: no temporary file and no a.png remain.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"folder"});
}

TEST_F(HttpClientTest, FormUploadStreamsTheFileAndReadsAnyStatus) {
  TempDir dir("corvane-net");
  const fs::path video = dir.path / "proxy.mp4";
  std::string content;
  // 50000 bytes that cycle from a to z, so the server can report the size of the streamed part.
  for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(video, std::ios::binary) << content;

  // Builds a new form on each call, because post_form takes it by move. The form holds two text
  // parts, a file part whose name has a space and quotes, and a last text part. The server answers
  // with JSON describing what it parsed.
  auto post = [&](std::string_view target, std::string_view token) {
    MultipartForm form;
    form.add_text("jobId", "job-1");
    form.add_text("sourceUrl", "");
    auto file = UploadFile::open(video);
    EXPECT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size(), content.size());
    EXPECT_TRUE(form.add_file("file", std::move(*file), "proxy \"1\".mp4", "video/mp4"));
    form.add_text("slotIndex", "-1");
    return client([](HttpOptions& o) { o.user_agent = "Corvane Desktop"; })
        .post_form(server_.url(target), std::move(form), token);
  };

  auto answer = post("/upload", "tok-123");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  Json echoed = json::parse(answer->body).value_or(Json());
  EXPECT_EQ(echoed["agent"], "Corvane Desktop");
  EXPECT_EQ(echoed["authorization"], "Bearer tok-123");
  // Four parts in the order they were added, the empty sourceUrl included.
  ASSERT_EQ(echoed["parts"].size(), 4u) << answer->body;
  EXPECT_EQ(echoed["parts"][0],
            (Json{{"name", "jobId"}, {"filename", nullptr}, {"type", nullptr}, {"value", "job-1"}}));
  EXPECT_EQ(echoed["parts"][1]["value"], "");
  EXPECT_EQ(echoed["parts"][2]["name"], "file");
  EXPECT_EQ(echoed["parts"][2]["type"], "video/mp4");
  EXPECT_EQ(echoed["parts"][2]["size"], content.size());
  EXPECT_EQ(echoed["parts"][3]["value"], "-1");

  // A 500 is an answer, not a failure: post_form returns it together with its body.
  auto refused = post("/upload?status=500", "tok-123");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_TRUE(refused->body.starts_with("{")) << refused->body;

  // A token holding CR LF would start another header line. It is refused as a request failure, and
  // the message must not repeat it.
  auto bad_token = post("/upload", "secret\r\nX-Other: 1");
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().kind, HttpFailureKind::request);
  EXPECT_EQ(bad_token.error().message.find("secret"), std::string::npos);  // the token is never repeated
  // Any status is read the same way, including a 404 with an empty body.
  EXPECT_EQ(outcome(post("/nowhere", "t")), "ok 404 ");
  EXPECT_TRUE(post("http://", "t").error().kind == HttpFailureKind::request);
}

TEST_F(HttpClientTest, FormPartsAreCheckedBeforeSending) {
  TempDir dir("corvane-net");
  // UploadFile::open reports the system's text when the path is missing or is a folder.
  auto missing = UploadFile::open(dir.path / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_EQ(UploadFile::open(dir.path).error().message, "Is a directory");

  const fs::path video = dir.path / "proxy.mp4";
  std::ofstream(video) << std::string(100000, 'v');
  MultipartForm form;
  auto file = UploadFile::open(video);
  ASSERT_TRUE(file);
  // The media type is checked when the part is added, before anything is sent.
  auto refused = form.add_file("file", std::move(*file), "a.mp4", "video mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid media type video mp4");

  // A file that shrinks after it was opened breaks the upload off before any answer.
  auto shrinking = UploadFile::open(video);
  ASSERT_TRUE(shrinking);
  ASSERT_TRUE(form.add_file("file", std::move(*shrinking), "a.mp4", "video/mp4"));
  // The file is cut from 100000 bytes to 10 after it was opened, so fewer bytes can be read than
  // the size taken at open.
  fs::resize_file(video, 10);
  auto broken = client().post_form(server_.url("/upload"), std::move(form), "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, HttpFailureKind::request);

  HttpOptions bad_agent;
  bad_agent.user_agent = "a\nb";
  // A newline in the user agent makes create fail before any header is built.
  EXPECT_FALSE(HttpClient::create(bad_agent));
}

}  // namespace
}  // namespace corvane::net
