// The analysis upload against the loopback test server, which parses the multipart body with python's own
// email parser and records what arrived. The proxy is made by the fake media tool (a copy of the source),
// so the uploaded bytes are known.
#include "shopping/upload.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"
#include "proc/run.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/waiting.hpp"

namespace corvane::shopping {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::TempDir;
namespace fs = std::filesystem;

// The log prefix every upload line starts with; the expected lines below are built as P followed
// by a space and the line's kind.
const std::string P = std::string(kAnalyzeLog);

// Runs the system sha256sum program and keeps the first 64 characters of its first output line,
// the hex digest; a failed run or empty output gives "?".
std::string sha256_of(const fs::path& file) {
  proc::SpawnRequest request;
  request.program = "sha256sum";
  request.args = {file.native()};
  auto ran = proc::run(request);
  if (!ran || ran->stdout_lines.empty()) return "?";
  return ran->stdout_lines[0].substr(0, 64);
}

// A loopback port nobody listens on.
int closed_port() {
  // Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back, then
  // closes the socket so nothing is listening on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads length as the room in address and writes back the size it filled.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order; ntohs turns it into the host number the URL needs.
  return ntohs(address.sin_port);
}

// Each test gets its own loopback server, a sidecar folder with fake ffmpeg and ffprobe, and a
// temp folder that holds both the source clip and the proxy folder.
class ShoppingUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 means the server never bound, and every later request would fail for that reason
    // alone.
    ASSERT_NE(server_.port(), 0) << "the loopback HTTP server did not start";
    // A 1.5 MiB source: above the size at which the client asks the server to continue first.
    std::string bytes;
    // 1536 * 1024 = 1,572,864 bytes; the i / 251 term shifts the pattern so it is no plain
    // 256-byte cycle (i = 251 gives (1757 + 1) & 0xFF = 222, not 251's 0xFB).
    for (int i = 0; i < 1536 * 1024; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    testing::write_file(source_, bytes);
    // With "write":"copy" the fake ffmpeg makes the proxy a byte copy of the source, so the
    // uploaded hash must equal the source's.
    sidecars_.fake("ffmpeg", {{"write", "copy"}});
    // The fake ffprobe prints this duration; the form later carries it rounded to three places as
    // "12.346".
    sidecars_.fake("ffprobe", {{"stdout", {"12.3456"}}});
    // The origin is what the default endpoint is built from when the page gives no API URL.
    settings_.origin = "https://app.test";
    settings_.total_timeout = 30s;
    // The proxy folder is made under the test's temp folder, which is where proxies() looks.
    settings_.proxy.parent_dir = temp_.path;
  }

  // Path, token and job id are padded with spaces and a tab so the tests show the command trims
  // them: the header reads "Bearer tok-123" and the form field "job-7".
  ShoppingGeminiAnalyzeUploadArgs args(std::string api_url) const {
    ShoppingGeminiAnalyzeUploadArgs a;
    a.path = " " + source_.native() + " ";
    a.api_url = std::move(api_url);
    a.auth_token = " tok-123\t";
    a.job_id = " job-7 ";
    return a;
  }

  // What the server recorded of the POSTs it took.
  Json requests() {
    // A fresh client asks the server for its record; on failure the test is marked failed and an
    // empty array is returned, so size checks fail too.
    auto client = net::HttpClient::create();
    auto got = client->get(server_.url("/analyze/requests"));
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? Json::parse(got->body) : Json::array();
  }

  std::vector<std::string> proxies() const {
    // No folder counts as no proxies, which lets the input checks show that nothing was prepared
    // at all.
    const fs::path folder = temp_.path / std::string(kProxyFolder);
    return fs::exists(folder) ? test_support::names_in(folder) : std::vector<std::string>{};
  }

  test_support::LoopbackHttpServer server_;
  testing::Sidecars sidecars_;
  TempDir temp_{"corvane-shop-upload"};
  fs::path source_ = temp_.path / "clip.mp4";
  UploadSettings settings_;
};

TEST_F(ShoppingUpload, PostsTheProxyWithTheJobFields) {
  // The reply's keys are out of order; the expected answer has them sorted, so the command
  // re-serialises the JSON rather than passing the bytes through.
  const std::string reply = R"({"summary":{"z":1,"b":[2,3]},"success":true,"jobId":"job-7"})";
  auto a = args(server_.url("/analyze?body=" + url::percent_encode_segment(reply)));
  a.source_url = "https://Shop.Example/item/1";
  a.download_path = "/home/u/Downloads/clip.mp4";
  // A negative slot still goes out as "-1" and is logged as Some(-1).
  a.slot_index = -1;
  LogCapture log;
  auto answer = analyze_shopping_video(a, settings_);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->text, R"({"jobId":"job-7","success":true,"summary":{"b":[2,3],"z":1}})");

  const Json seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  const Json& r = seen[0];
  EXPECT_EQ(r["method"], "POST");
  // The body is sent with a fixed Content-Length that matches what the server actually read, never
  // chunked.
  EXPECT_FALSE(r["chunked"].get<bool>());
  EXPECT_EQ(r["content_length"], std::to_string(r["body_size"].get<std::size_t>()));
  std::map<std::string, std::string> headers;
  // Header names are lower-cased because HTTP matches them without case; a repeated header keeps
  // its last value here.
  for (const auto& h : r["headers"]) headers[text::ascii_lower(h[0].get<std::string>())] = h[1].get<std::string>();
  EXPECT_EQ(headers["authorization"], "Bearer tok-123");
  EXPECT_EQ(headers["user-agent"], "Corvane Desktop");
  EXPECT_TRUE(headers["content-type"].starts_with("multipart/form-data; boundary=")) << headers["content-type"];

  // Exactly one proxy file: the one this call made and uploaded.
  ASSERT_EQ(proxies().size(), 1u);  // the proxy stays after the upload
  const std::string file_name = proxies()[0];
  const fs::path proxy = temp_.path / std::string(kProxyFolder) / file_name;
  struct FormEntry {
    std::string name;
    std::string value;  // text parts
  };
  // The parts must arrive in this order; the file part has no text value and is checked by size
  // and hash instead.
  const std::vector<FormEntry> expected{{"jobId", "job-7"},
                                        {"sourceUrl", "https://Shop.Example/item/1"},
                                        {"downloadPath", "/home/u/Downloads/clip.mp4"},
                                        {"fileName", file_name},
                                        {"file", ""},
                                        {"durationSeconds", "12.346"},
                                        {"slotIndex", "-1"}};
  const Json& parts = r["parts"];
  ASSERT_EQ(parts.size(), expected.size()) << parts.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(parts[i]["name"], expected[i].name);
    if (expected[i].name == "file") {
      EXPECT_EQ(parts[i]["filename"], file_name);
      EXPECT_EQ(parts[i]["type"], "video/mp4");
      // Size and hash of the uploaded part match the proxy on disk, and because the fake copied
      // the source, the proxy hash equals the source hash.
      EXPECT_EQ(parts[i]["size"], fs::file_size(proxy));
      EXPECT_EQ(parts[i]["sha256"], sha256_of(proxy));
      EXPECT_EQ(sha256_of(proxy), sha256_of(source_));
    } else {
      EXPECT_EQ(parts[i]["value"], expected[i].value);
      EXPECT_TRUE(parts[i]["type"].is_null()) << "text parts carry no type of their own";
    }
  }

  // Every captured line is also checked for the raw token, so the token never reaches the log.
  std::vector<std::string> upload_lines;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("tok-123"), std::string::npos) << line;
    for (const char* kind : {" upload command start ", " prepared ", " POST "}) {
      if (line.starts_with(P + kind)) upload_lines.push_back(line);
    }
  }
  // The server listens on this address; sourceHost is logged lower-cased, "Shop.Example" becoming
  // "shop.example".
  const std::string host = "127.0.0.1";
  // maxBytes stays None because the arguments set no limit; wasCompressed is true even though the
  // fake only copied the file.
  EXPECT_EQ(upload_lines,
            (std::vector<std::string>{
                P + " upload command start jobId=\"job-7\" slotIndex=Some(-1) apiHost=" + host +
                    " sourceHost=shop.example hasDownloadPath=true maxBytes=None",
                fmt::format("{} prepared originalSize={} uploadSize={} wasCompressed=true fileName={}", P,
                            fs::file_size(source_), fs::file_size(proxy), file_name),
                fmt::format("{} POST start jobId=\"job-7\" apiHost={} uploadSize={} fileName={}", P, host,
                            fs::file_size(proxy), file_name),
                P + " POST response jobId=\"job-7\" status=200 ok=true",
                fmt::format("{} POST body parsed jobId=\"job-7\" status=200 success=true responseBytes={} "
                            "keys=[\"jobId\", \"success\", \"summary\"]",
                            P, reply.size()),
            }));
}

TEST_F(ShoppingUpload, OptionalFieldsAreLeftOutWhenAbsent) {
  // With a duration of "N/A", durationSeconds is left out, and an unset slot drops slotIndex;
  // sourceUrl and downloadPath are still sent, empty.
  sidecars_.plan("ffprobe", {{"stdout", {"N/A"}}});
  auto answer = analyze_shopping_video(args(server_.url("/analyze")), settings_);
  ASSERT_TRUE(answer) << answer.error().message;
  const Json seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  std::vector<std::string> names;
  for (const auto& part : seen[0]["parts"]) names.push_back(part["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"jobId", "sourceUrl", "downloadPath", "fileName", "file"}));
  EXPECT_EQ(seen[0]["parts"][1]["value"], "");
  EXPECT_EQ(seen[0]["parts"][2]["value"], "");
}

// Each case records the exact or prefix error, whether a status line was logged, and how many
// requests reached the server.
TEST_F(ShoppingUpload, FailuresCarryTheirTexts) {
  struct Case {
    const char* what;
    std::string api_url;
    std::chrono::milliseconds timeout;
    std::string token;
    std::string error;    // exact, or a prefix ending in "…"
    bool status_logged;   // a "POST response" line came before the answer
    std::size_t arrived;  // requests the server saw
  } cases[] = {
      {"service error in JSON",
       server_.url("/analyze?status=422&body=" +
                   url::percent_encode_segment(R"({"error":"  형식 오류 ","message":"m"})")),
       30s, "t", "  형식 오류  (422 Unprocessable Entity)", true, 1},
      {"server error without JSON", server_.url("/analyze?status=503&body=%3Chtml%3Eoops%3C%2Fhtml%3E"), 30s, "t",
       "<html>oops</html> (503 Service Unavailable)", true, 1},
      {"redirect is not followed", server_.url("/analyze?status=302&location=/analyze"), 30s, "t",
       "영상 분석 실패 (302 Found)", true, 1},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port()) + "/analyze", 30s, "t",
       "영상 분석 업로드 요청 실패: …", false, 0},
      {"stall before the head", server_.url("/analyze?stall=head"), 1s, "t", "영상 분석 업로드 요청 실패: …", false, 1},
      {"stall in the body", server_.url("/analyze?stall=body"), 1s, "t", "영상 분석 응답 읽기 실패: …", true, 1},
      {"token that would add a header", server_.url("/analyze"), 30s, "tok\r\nX-Injected: yes",
       "영상 분석 업로드 요청 실패: …", false, 0},
      {"scheme alone", "http://", 30s, "t", "영상 분석 업로드 요청 실패: …", false, 0},
  };
  // The count of requests the server had recorded up to the end of the previous case.
  std::size_t before = 0;
  // The requests the server took since the last call. It counts one when it has read it, which can be
  // after the client gave up waiting.
  const auto arrived = [&](std::size_t expected) {
    // The result of wait_until is ignored: on a timeout the count below simply comes out short and
    // the later EXPECT reports it.
    test_support::wait_until([&] { return requests().size() >= before + expected; });
    const std::size_t seen = requests().size();
    // std::exchange stores the new total and returns the old one; with before 3 and seen 4 the
    // call returns 1 and before becomes 4.
    return seen - std::exchange(before, seen);
  };
  const std::string status_line = P + " POST response jobId=\"job-7\" status=";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LogCapture> log;
    Result<shell::Answer> answer = fail("not run");
    // A stall after the head is one only where the head came within the limit: on a busy machine the
    // server can take longer than a short limit to answer, so that limit grows until the head came.
    test_support::grow_limit_until(
        c.timeout, std::max<std::chrono::milliseconds>(c.timeout, 16s),
        [&](std::chrono::milliseconds limit) {
          // Before a retry with a longer limit, the request from the failed attempt is taken out
          // of the count, so the final check sees only the last attempt's requests.
          if (limit != c.timeout) arrived(1);
          settings_.total_timeout = limit;
          auto a = args(c.api_url);
          a.auth_token = c.token;
          // The old capture is dropped before a new one starts, so the checks after the loop see
          // only the last attempt's lines.
          log.reset();
          log.emplace();
          answer = analyze_shopping_video(a, settings_);
        },
        [&] { return !c.status_logged || log->has_prefix(status_line); });
    ASSERT_FALSE(answer);
    const std::string& error = answer.error().message;
    testing::expect_text(error, c.error);
    EXPECT_EQ(log->has_prefix(status_line), c.status_logged);
    // A judged answer is logged as a failure; a request or body failure is not.
    const bool judged = c.status_logged && !c.error.starts_with("영상 분석 응답 읽기 실패");
    EXPECT_EQ(log->has_prefix(P + " POST failed jobId=\"job-7\" status="), judged);
    // The token's injected header name never appears in any log line, even on the failing path.
    EXPECT_FALSE(log->any_contains("Injected"));
    // Zero where the request never left the client: no listener, a token with CR LF in it, or a
    // URL with no host.
    EXPECT_EQ(arrived(c.arrived), c.arrived);
    // The proxy stays whatever became of its upload.
    EXPECT_FALSE(proxies().empty());
  }
  // What the server saw never held a header smuggled in through the token.
  for (const auto& r : requests()) {
    // No header the server recorded carries the name the token tried to add.
    for (const auto& h : r["headers"]) EXPECT_NE(h[0], "X-Injected");
  }
}

// Each case fails before any log line, sidecar call or proxy. The first has both token and job
// blank, and the token error wins, so the token is checked first.
TEST_F(ShoppingUpload, InputsAreCheckedBeforeAnyWork) {
  struct Case {
    std::string token;
    std::string job;
    std::optional<std::string> api_url;
    std::string origin;
    std::string error;
  } cases[] = {
      {" ", "\u3000", std::nullopt, "https://app.test", "로그인이 필요합니다."},
      {"t", " ", std::nullopt, "https://app.test", "작업 ID가 비어 있습니다."},
      {"t", "j", "http://api.test/analyze", "https://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
      {"t", "j", std::nullopt, "ftp://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The URL is replaced per case; nullopt makes the endpoint come from the origin.
    auto a = args("");
    a.api_url = c.api_url;
    a.auth_token = c.token;
    a.job_id = c.job;
    settings_.origin = c.origin;
    LogCapture log;
    auto answer = analyze_shopping_video(a, settings_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
    EXPECT_TRUE(log.lines().empty());
  }
  // No input failure reached the proxy step: the fake ffmpeg recorded no start.
  EXPECT_TRUE(sidecars_.calls("ffmpeg").empty());
  EXPECT_TRUE(proxies().empty());

  // The proxy's own failure is answered unchanged, after the start line.
  LogCapture log;
  // Put back a valid origin, since the last case left an ftp one.
  settings_.origin = "https://app.test";
  auto a = args(server_.url("/analyze"));
  // A blank path passes the input checks and the start line is logged before the proxy step
  // rejects it; that start line shows no slot, an empty source host and no download path.
  a.path = " ";
  EXPECT_EQ(analyze_shopping_video(a, settings_).error().message, "영상 파일 경로가 비어 있습니다.");
  EXPECT_TRUE(log.has(P + " upload command start jobId=\"job-7\" slotIndex=None apiHost=127.0.0.1 sourceHost= "
                          "hasDownloadPath=false maxBytes=None"));
}

// The command form reads its argument record with camelCase names only; snake_case does not fill a
// field. Integer fields refuse any float, even 720.0, and the array form needs exactly 9 elements.
TEST(ShoppingUploadRecord, ArgumentsAreReadAsTheRecord) {
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"args":{"path":"p","jobId":"j"}})", "missing field `authToken`"},
      {R"({"args":{"auth_token":"t","path":"p","jobId":"j"}})", "missing field `authToken`"},
      {R"({"args":{"path":"p","authToken":"t","jobId":"j","slotIndex":1.5}})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"args":{"path":"p","authToken":"t","jobId":"j","targetHeight":720.0}})",
       "invalid type: floating point `720.0`, expected u32"},
      {R"({"args":["p",null,"t","j",null,null,null,null]})",
       "invalid length 8, expected struct ShoppingGeminiAnalyzeUploadArgs with 9 elements"},
      {R"({"args":["p",null,"t","j",null,null,null,null,null,1]})",
       "invalid length 10, expected fewer elements in array"},
      {R"({"args":"p"})", "invalid type: string \"p\", expected struct ShoppingGeminiAnalyzeUploadArgs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto out =
        testing::call<&analyze_shopping_video_file_for_gemini>("analyze_shopping_video_file_for_gemini", c.payload);
    EXPECT_FALSE(out.ok);
    // Every decoding error comes back inside the command form's own wrapper naming the argument
    // and the command.
    EXPECT_EQ(out.text, "invalid args `args` for command `analyze_shopping_video_file_for_gemini`: " + c.error);
  }
}

// Given URLs are trimmed and kept as written. https may go to any host, plain http only to
// loopback hosts, otherwise an error. A URL with another scheme or none, or a blank one, falls
// back to the trimmed origin without its trailing slashes plus the fixed path. An origin that is
// not https, or has no scheme, is an error.
TEST(ShoppingUploadEndpoint, ResolvesThePagesUrlOrTheDefault) {
  const std::string fallback = "https://app.test/api/shopping-overseas-shorts-mix/video/analyze";
  struct Case {
    std::optional<std::string> api_url;
    std::string origin;
    std::string endpoint;  // or the error text
  } cases[] = {
      {"  https://api.test/x  ", "https://app.test", "https://api.test/x"},
      {"HTTP://127.0.0.1:8080/X", "https://app.test", "HTTP://127.0.0.1:8080/X"},
      {"http://localhost:3000/a", "https://app.test", "http://localhost:3000/a"},
      {"http://[::1]:3000/a", "https://app.test", "http://[::1]:3000/a"},
      {"http://127.9.8.7/a", "https://app.test", "http://127.9.8.7/a"},
      {"http://", "https://app.test", "http://"},
      {"ftp://api.test/x", "https://app.test", fallback},
      {"api.test/x", "https://app.test", fallback},
      {" ", " https://app.test// ", fallback},
      {std::nullopt, "https://app.test", fallback},
      {"http://api.test/x", "https://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
      {"http://127.0.0.1.api.test/x", "https://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
      {"http://127.0.0.1@api.test/x", "https://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
      {std::nullopt, "http://app.test", "영상 분석 API URL을 확인할 수 없습니다."},
      {std::nullopt, "app.test", "영상 분석 API URL을 확인할 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api_url.value_or("<none>") + " / " + c.origin);
    // Success and failure are folded into one string so each case names a single expected value.
    auto got = resolve_video_analyze_api_url(c.api_url, c.origin);
    EXPECT_EQ(got ? *got : got.error().message, c.endpoint);
  }
}

// Hosts as the log lines show them: as the request would read the URL, lower-case, empty for no URL.
TEST(ShoppingUploadEndpoint, HostsForTheLog) {
  // Hosts are lower-cased and lose port and user info, IPv6 keeps its brackets, and anything
  // without a scheme and host gives an empty string.
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Shop.EXAMPLE:8443/item?id=1", "shop.example"},
      {"HTTP://127.0.0.1:9/x", "127.0.0.1"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://user:pw@api.test/", "api.test"},
      {"not a url", ""},
      {"http://", ""},
      {"", ""},
      {"shop.example/item", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(net::url_host(c.url), c.host);
  }
}

// A 2xx status with a JSON object whose success is exactly true is accepted, trimmed, keys sorted.
// Otherwise the failure text is a non-blank string error, or message when error is absent, or a
// non-JSON body as sent, else the default, followed by the status and reason. Invalid UTF-8
// becomes U+FFFD. A leading BOM or 200 levels of nesting stop parsing, so the raw body becomes the
// text.
TEST(ShoppingUploadAnswer, StatusAndBodyDecide) {
  struct Case {
    long status;
    std::string body;
    std::string outcome;  // "ok <json>" or the error text
  } cases[] = {
      {200, R"({"success":true,"b":1,"a":2})", R"(ok {"a":2,"b":1,"success":true})"},
      {299, R"( {"success":true} )", R"(ok {"success":true})"},
      {300, R"({"success":true})", "영상 분석 실패 (300 Multiple Choices)"},
      {404, R"({"success":true})", "영상 분석 실패 (404 Not Found)"},
      {200, "<html>", "<html> (200 OK)"},
      {500, "", "영상 분석 실패 (500 Internal Server Error)"},
      {200, R"({"success":"true","error":"e"})", "e (200 OK)"},
      {200, R"({"success":1,"message":"m"})", "m (200 OK)"},
      {400, R"({"error":null,"message":"m"})", "영상 분석 실패 (400 Bad Request)"},
      {400, R"({"message":"m"})", "m (400 Bad Request)"},
      {400, R"({"error":"  x "})", "  x  (400 Bad Request)"},
      {400, R"({"error":" \u3000"})", "영상 분석 실패 (400 Bad Request)"},
      {400, R"({"error":7})", "영상 분석 실패 (400 Bad Request)"},
      {400, R"(["error"])", "영상 분석 실패 (400 Bad Request)"},
      {599, "{}", "영상 분석 실패 (599 <unknown status code>)"},
      {200, "{\"success\":true,\"note\":\"\xff\"}", "ok {\"note\":\"\xEF\xBF\xBD\",\"success\":true}"},
      {200, "\xEF\xBB\xBF{\"success\":true}", "\xEF\xBB\xBF{\"success\":true} (200 OK)"},
      {200, std::string(200, '[') + std::string(200, ']'), std::string(200, '[') + std::string(200, ']') + " (200 OK)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const AnalysisVerdict verdict = judge_analysis_answer(c.status, c.body);
    EXPECT_EQ(verdict.failure ? *verdict.failure : "ok " + verdict.value, c.outcome);
  }
  // response_bytes counts the body after the bad byte became the three-byte U+FFFD; keys lists the
  // object's keys as escaped JSON strings in order, and "[]" for a non-object.
  const AnalysisVerdict replaced = judge_analysis_answer(200, "{\"a\\\"b\":1,\"success\":true,\"x\xff\":2}");
  EXPECT_EQ(replaced.response_bytes, std::string("{\"a\\\"b\":1,\"success\":true,\"x\xEF\xBF\xBD\":2}").size());
  EXPECT_EQ(replaced.keys, "[\"a\\\"b\", \"success\", \"x\xEF\xBF\xBD\"]");
  EXPECT_EQ(judge_analysis_answer(200, "[1]").keys, "[]");
}

}  // namespace
}  // namespace corvane::shopping
