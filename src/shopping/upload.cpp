/*
 * Sends a prepared analysis proxy to the video-analysis service and turns its answer into a page
 * answer or an error text. analyze_shopping_video resolves the endpoint, refusing plain http
 * except to loopback hosts, and checks the token and job id. Only then does it build the proxy
 * through build_shopping_video_proxy and post it as a multipart form with the token, without
 * following redirects. The status and body go to judge_analysis_answer, and only a 2xx JSON answer
 * whose success is true comes back as the value.
 */
#include "shopping/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "config/build_config.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"

namespace corvane::shopping {

namespace {

constexpr std::string_view kDefaultFailure = "영상 분석 실패";

bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    int value = -1;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    // A trailing dot, as in 127.0.0.1., leaves nothing after the separator and is refused.
    if (host.empty()) return false;
  }
  return parts == 4 && first == 127;
}

bool is_loopback_host(std::string_view host) {
  // The IPv6 loopback matches only in its bracketed form.
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

// Hosts come from the URL parser, which refuses blanks and control characters; anything unexpected is
// shown in its debug form all the same.
std::string host_text(const std::string& host) {
  // Characters strictly between space and DEL are printed as they are; anything else makes the
  // whole host debug-quoted.
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  return plain ? host : text::debug_quote(host);
}

std::string sorted_keys(const json::Node& value) {
  std::string out = "[";
  // Each key is debug-quoted and comma-separated, giving text of the same shape as the non-JSON
  // fallback below.
  value.keys([&out](std::string_view key) {
    if (out.size() > 1) out += ", ";
    out += text::debug_quote(key);
  });
  return out + "]";
}

}  // namespace

UploadSettings default_upload_settings() {
  UploadSettings settings;
  settings.origin = std::string(config::build_config().web_origin);
  return settings;
}

bool is_http_url(std::string_view text) { return url::is_web_url_any_case(text::trim(text)); }

Result<std::string> resolve_video_analyze_api_url(const std::optional<std::string>& api_url, std::string_view origin) {
  std::string endpoint;
  // An api_url that is not http(s) is ignored, not refused: the origin is used instead.
  if (api_url && is_http_url(*api_url)) {
    endpoint = std::string(text::trim(*api_url));
  } else {
    std::string_view base = text::trim(origin);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (!is_http_url(base)) return fail("영상 분석 API URL을 확인할 수 없습니다.");
    endpoint = std::string(base) + std::string(kAnalyzePath);
  }
  // The bearer token must not cross a network in clear text. A plain-http URL without a host is left to
  // fail at the request, as it would anyway.
  if (text::ascii_lower(endpoint).starts_with("http://")) {
    const std::string host = net::url_host(endpoint);
    // Plain http is allowed only when the host is localhost, [::1] or an IPv4 address starting
    // with 127; any other host is refused with the same text as an unusable URL.
    if (!host.empty() && !is_loopback_host(host)) return fail("영상 분석 API URL을 확인할 수 없습니다.");
  }
  return endpoint;
}

AnalysisVerdict judge_analysis_answer(long status, std::string body) {
  AnalysisVerdict verdict;
  // The answer can be hundreds of megabytes: it is read where it lies, and copied only when invalid
  // UTF-8 has to be replaced first.
  std::string text = text::utf8_valid(body) ? std::move(body) : text::lossy_utf8(body);
  verdict.response_bytes = text.size();
  auto parsed = json::parse_node(std::move(text));
  std::string chosen;
  if (parsed) {
    const json::Node& value = *parsed;
    const auto success = value.find("success");
    // success must be a JSON boolean true; a string "true" or 1 counts as failure.
    verdict.success = success && success->kind() == json::Node::Kind::boolean && success->boolean();
    verdict.keys = sorted_keys(value);
    // `message` counts only when there is no `error` member at all, even a null one.
    auto member = value.find("error");
    if (!member) member = value.find("message");
    if (member && member->kind() == json::Node::Kind::string) chosen = member->string();
    // Both are needed: a 2xx answer with success false, or success true under a 404, becomes a
    // failure.
    if (status >= 200 && status <= 299 && verdict.success) {
      verdict.value = value.dump();
      return verdict;
    }
  } else {
    // Not JSON: the answer stands as {"error": <the body>, "success": false}.
    verdict.keys = R"(["error", "success"])";
    chosen = std::move(text);
  }
  // A blank or non-string error or message falls back to the default text.
  verdict.message = text::is_blank(chosen) ? std::string(kDefaultFailure) : std::move(chosen);
  // The failure joins the message and the status text, for example the message followed by the 500
  // status text in brackets.
  verdict.failure = fmt::format("{} ({})", verdict.message, net::status_text(status));
  return verdict;
}

Result<shell::Answer> analyze_shopping_video(const ShoppingGeminiAnalyzeUploadArgs& args,
                                             const UploadSettings& settings) {
  auto endpoint = resolve_video_analyze_api_url(args.api_url, settings.origin);
  if (!endpoint) return std::move(endpoint).error();
  // An api_url that is blank after trimming is not taken, so this test only catches an empty
  // result from the resolver.
  if (endpoint->empty()) return fail("영상 분석 API URL이 비어 있습니다.");
  const std::string token(text::trim(args.auth_token));
  if (token.empty()) return fail("로그인이 필요합니다.");
  const std::string job_id(text::trim(args.job_id));
  if (job_id.empty()) return fail("작업 ID가 비어 있습니다.");
  const std::string source_url = args.source_url.value_or("");
  const std::string download_path = args.download_path.value_or("");
  // The job id is bounded for log lines only; the form below carries the trimmed id whole.
  const std::string job = log_value(job_id);
  const std::string api_host = host_text(net::url_host(*endpoint));

  logf("{} upload command start jobId={} slotIndex={} apiHost={} sourceHost={} hasDownloadPath={} maxBytes={}",
       kAnalyzeLog, job, text::debug_optional(args.slot_index), api_host, host_text(net::url_host(source_url)),
       !text::is_blank(download_path), text::debug_optional(args.max_bytes));

  // The proxy is built only after every cheap argument check has passed, so a missing token or job
  // id never starts an encode.
  auto proxy = build_shopping_video_proxy(args.path, args.target_height, args.max_bytes, settings.proxy);
  if (!proxy) return std::move(proxy).error();
  logf("{} prepared originalSize={} uploadSize={} wasCompressed={} fileName={}", kAnalyzeLog, proxy->original_size,
       proxy->size, proxy->was_compressed, proxy->file_name);

  auto file = net::UploadFile::open(std::filesystem::path(proxy->path));
  if (!file) return fail(fmt::format("분석용 영상 파일 열기 실패: {}", file.error().message));
  net::MultipartForm form;
  form.add_text("jobId", job_id);
  form.add_text("sourceUrl", source_url);
  form.add_text("downloadPath", download_path);
  form.add_text("fileName", proxy->file_name);
  if (auto added = form.add_file("file", std::move(*file), proxy->file_name, "video/mp4"); !added) {
    return fail(fmt::format("분석용 영상 MIME 설정 실패: {}", added.error().message));
  }
  // Sent with three decimals: 12.5 s goes as 12.500. Absent durations and slot indexes are left
  // out of the form.
  if (proxy->duration_seconds) form.add_text("durationSeconds", fmt::format("{:.3f}", *proxy->duration_seconds));
  if (args.slot_index) form.add_text("slotIndex", std::to_string(*args.slot_index));

  net::HttpOptions options;
  options.user_agent = "Corvane Desktop";
  options.total_timeout = settings.total_timeout;
  // With redirects off, a 3xx answer reaches judge_analysis_answer as a non-2xx status and fails
  // there.
  options.follow_redirects = false;
  options.resolve = settings.resolve;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format("영상 분석 HTTP 클라이언트 초기화 실패: {}", client.error().message));

  logf("{} POST start jobId={} apiHost={} uploadSize={} fileName={}", kAnalyzeLog, job, api_host, proxy->size,
       proxy->file_name);
  auto answer = client->post_form(*endpoint, std::move(form), token);
  // The status is taken from the error too, so a failure after a status arrived still logs that
  // status.
  const long status = answer ? answer->status : answer.error().status;
  // A request-level failure, or no status at all, means the upload never got an answer and is
  // reported before any response log.
  if (!answer && (answer.error().kind == net::HttpFailureKind::request || status == 0)) {
    return fail(fmt::format("영상 분석 업로드 요청 실패: {}", answer.error().message));
  }
  logf("{} POST response jobId={} status={} ok={}", kAnalyzeLog, job, status, status >= 200 && status <= 299);
  // An error with a status means the answer started but its body could not be read.
  if (!answer) return fail(fmt::format("영상 분석 응답 읽기 실패: {}", answer.error().message));

  AnalysisVerdict verdict = judge_analysis_answer(status, std::move(answer->body));
  logf("{} POST body parsed jobId={} status={} success={} responseBytes={} keys={}", kAnalyzeLog, job, status,
       verdict.success, verdict.response_bytes, verdict.keys);
  // No failure means the verdict holds the re-dumped JSON of a successful answer.
  if (!verdict.failure) return shell::Answer(std::move(verdict.value));
  // The message is the whole body when the service answered no JSON: the log line keeps its head.
  logf("{} POST failed jobId={} status={} message={}", kAnalyzeLog, job, status,
       log_value(verdict.message, LOG_TEXT_MAX_BYTES));
  return fail(std::move(*verdict.failure));
}

Result<shell::Answer> analyze_shopping_video_file_for_gemini(const ShoppingGeminiAnalyzeUploadArgs& args) {
  return analyze_shopping_video(args, default_upload_settings());
}

}  // namespace corvane::shopping
