/*
 * Frames one HTTP/1.1 request per connection and writes the bridge's answers.
 * FlowBridgeRequestReader takes chunks in arrival order and keeps the head within
 * FLOW_BRIDGE_MAX_HEAD_BYTES until it finds CRLFCRLF. It then reads Content-Length with
 * scan_content_length and collects body bytes until the declared length has arrived. head_request
 * and take_request reparse the stored head with parse_flow_bridge_request. The writers build
 * complete heads with Content-Length and "Connection: close", adding CORS lines from a CorsGrant.
 * A file answer may leave its body to be streamed from an istream.
 */
#include "bridge/http.hpp"

#include <fmt/format.h>

#include <chrono>

#include "bridge/answers.hpp"
#include "core/text.hpp"

namespace corvane::bridge {
namespace {

constexpr std::string_view head_terminator = "\r\n\r\n";

// Lines at LF with the CR before each LF dropped; a final LF does not open an empty line.
std::vector<std::string_view> split_head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    std::string_view line = end == std::string_view::npos ? head.substr(start) : head.substr(start, end - start);
    // Only a line that ended at an LF loses its trailing CR; a last line without an LF keeps it.
    // For example "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// An optional "+", then decimal digits only, without overflow.
std::optional<std::size_t> parse_length(std::string_view value) {
  // A lone "+" is left empty and refused, like an empty value.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::size_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    std::size_t digit = static_cast<std::size_t>(c - '0');
    // The check comes before multiplying, because out * 10 + digit fits in size_t only while out
    // <= (SIZE_MAX - digit) / 10. A value one digit too long is refused rather than wrapped.
    if (out > (SIZE_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

}  // namespace

std::optional<std::size_t> scan_content_length(std::string_view head_bytes) {
  std::string head = text::lossy_utf8(head_bytes);
  std::optional<std::size_t> declared;
  for (std::string_view line : split_head_lines(head)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Every line whose trimmed name matches overwrites declared, whatever its case. So
    // "Content-Length: 5" followed by "content-length: x" leaves none, because the later value
    // does not parse. The request line is also scanned, but its text before the first colon never
    // equals the name.
    if (!text::ascii_iequals(text::trim(line.substr(0, colon)), "content-length")) continue;
    declared = parse_length(text::trim(line.substr(colon + 1)));
  }
  return declared;
}

FlowBridgeRequestReader::Step FlowBridgeRequestReader::append(std::string_view chunk) {
  // received_ counts every byte, kept or dropped, so the size limit and the completion test see
  // the full amount read.
  received_ += chunk.size();
  if (head_end_) {
    if (!discard_) body_.append(chunk);
  } else {
    // Only the part that can still belong to a head of the allowed size is kept.
    std::size_t room = FLOW_BRIDGE_MAX_HEAD_BYTES + 1 - std::min(head_.size(), FLOW_BRIDGE_MAX_HEAD_BYTES + 1);
    std::size_t taken = std::min(room, chunk.size());
    head_.append(chunk.substr(0, taken));
    // Resume three bytes back: a terminator may straddle the previous chunk's end.
    std::size_t from = searched_ >= head_terminator.size() - 1 ? searched_ - (head_terminator.size() - 1) : 0;
    std::size_t found = head_.find(head_terminator, from);
    if (found == std::string::npos) {
      searched_ = head_.size();
      // The single byte kept past the cap is what lets this test fire for a head with no
      // terminator.
      if (head_.size() > FLOW_BRIDGE_MAX_HEAD_BYTES) return Step::too_large;
    } else {
      head_end_ = found + head_terminator.size();
      // The terminator may lie among the bytes kept past the cap; a head that ends there is still
      // refused.
      if (*head_end_ > FLOW_BRIDGE_MAX_HEAD_BYTES) return Step::too_large;
      // Bytes already in head_ after the terminator move to body_, and the untaken rest of this
      // chunk follows them. head_ is then cut back to the head itself.
      body_.assign(head_, *head_end_, std::string::npos);
      body_.append(chunk.substr(taken));
      head_.resize(*head_end_);
      declared_ = scan_content_length(std::string_view(head_).substr(0, found));
      // Reserving only for lengths within the request limit keeps a huge declared length from
      // allocating memory up front.
      if (declared_ && *declared_ <= FLOW_BRIDGE_MAX_REQUEST_BYTES) body_.reserve(*declared_);
    }
  }
  // Written as a difference so that a huge declared length cannot overflow the sum.
  if (head_end_ && received_ - *head_end_ >= declared_.value_or(0)) return Step::complete;
  // Completion is tested first. So a request whose declared body has fully arrived is accepted
  // even when head plus body pass FLOW_BRIDGE_MAX_REQUEST_BYTES; only a request still waiting for
  // bytes is refused here.
  if (received_ > FLOW_BRIDGE_MAX_REQUEST_BYTES) return Step::too_large;
  return Step::read_more;
}

void FlowBridgeRequestReader::discard_body() {
  discard_ = true;
  // Swapping with an empty string releases the buffer's memory, which clear() would keep.
  std::string().swap(body_);
}

Result<FlowBridgeRequest> FlowBridgeRequestReader::head_request() const {
  if (!head_end_) return fail(std::string(FLOW_BRIDGE_INVALID_REQUEST));
  return parse_flow_bridge_request(head_);
}

Result<FlowBridgeRequest> FlowBridgeRequestReader::take_request() {
  // Without an ended head, parsing head_ fails with the invalid-request text, and the body is left
  // in place.
  if (!head_end_) return parse_flow_bridge_request(head_);
  auto request = parse_flow_bridge_request(head_);
  // Parsing sets body to the bytes after the terminator, which is empty because head_ was cut
  // there. The collected body then replaces it by move.
  if (request) request->body = std::move(body_);
  return request;
}

Result<FlowBridgeRequest> parse_flow_bridge_request(std::string_view bytes) {
  // Only the first CRLFCRLF splits head from body; any later one stays in the body.
  std::size_t found = bytes.find(head_terminator);
  if (found == std::string_view::npos) return fail(std::string(FLOW_BRIDGE_INVALID_REQUEST));
  std::string head = text::lossy_utf8(bytes.substr(0, found));
  auto lines = split_head_lines(head);
  // This happens when the bytes begin with CRLFCRLF, which leaves an empty head.
  if (lines.empty()) return fail(std::string(FLOW_BRIDGE_MISSING_REQUEST_LINE));

  FlowBridgeRequest request;
  // Words past the second, such as the version, are ignored. A request line of one word leaves
  // target empty.
  auto words = text::split_white_space(lines.front());
  if (!words.empty()) request.method = std::string(words[0]);
  if (words.size() > 1) request.target = std::string(words[1]);
  request.headers.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    // Header lines without a colon are dropped rather than refused.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(text::trim(lines[i].substr(0, colon))),
                                 std::string(text::trim(lines[i].substr(colon + 1))));
  }
  request.body = std::string(bytes.substr(found + head_terminator.size()));
  return request;
}

namespace {

// The head lines of a grant. JSON answers also name the allowed request headers and methods; file
// answers do not.
std::string cors_lines(const CorsGrant& cors, bool request_headers) {
  std::string out;
  // An empty allow_origin, as from CorsGrant::none, sends no Access-Control lines. "Vary: Origin"
  // is still added when by_origin is set.
  if (!cors.allow_origin.empty()) {
    out += fmt::format("Access-Control-Allow-Origin: {}\r\n", cors.allow_origin);
    if (request_headers) {
      out +=
          "Access-Control-Allow-Headers: Content-Type, X-Flow-Bridge-Token\r\n"
          "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
    }
  }
  if (cors.by_origin) out += "Vary: Origin\r\n";
  return out;
}

std::string file_head(std::string_view status, std::string_view content_type, std::uint64_t length,
                      const CorsGrant& cors) {
  // File answers may be cached for 31,536,000 seconds. Because of that, a grant made per origin
  // must also carry its Vary line.
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: {}\r\n"
      "Content-Length: {}\r\n"
      "{}"
      "Cache-Control: public, max-age=31536000\r\n"
      "Connection: close\r\n"
      "\r\n",
      status, content_type, length, cors_lines(cors, false));
}

}  // namespace

std::string write_json_response(std::string_view status, const Json& value, const CorsGrant& cors) {
  // The body is dumped first so that Content-Length is its exact byte count.
  std::string body = json::dump(value);
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "{}"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, body.size(), cors_lines(cors, true), body);
}

FlowBridgeAnswer json_answer(std::string_view status, const Json& value, const CorsGrant& cors) {
  // With a null file and zero length, the connection writes `bytes` alone.
  return FlowBridgeAnswer{write_json_response(status, value, cors), nullptr, 0};
}

FlowBridgeAnswer error_answer(std::string_view status, std::string_view message, const CorsGrant& cors) {
  return json_answer(status, Json{{"error", message}}, cors);
}

std::string write_file_response(std::string_view status, std::string_view content_type, std::string_view data,
                                const CorsGrant& cors) {
  // The head's Content-Length is data.size(), so the data is appended unchanged.
  std::string out = file_head(status, content_type, data.size(), cors);
  out.append(data);
  return out;
}

FlowBridgeAnswer write_streamed_file_response(std::string_view status, std::string_view content_type,
                                              std::shared_ptr<std::istream> file, std::uint64_t length,
                                              const CorsGrant& cors) {
  // Only the head is built here. Its Content-Length is `length`, and the connection streams that
  // many bytes from file after it.
  return FlowBridgeAnswer{file_head(status, content_type, length, cors), std::move(file), length};
}

std::string_view write_preflight_response() {
  static constexpr std::string_view preflight =
      "HTTP/1.1 204 No Content\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Headers: Content-Type, X-Flow-Bridge-Token\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Content-Length: 0\r\n"
      "Connection: close\r\n"
      "\r\n";
  // The assertion ties the literal to the 212 bytes promised in the header, so any edit to these
  // lines fails to compile.
  static_assert(preflight.size() == 212);
  return preflight;
}

std::uint64_t now_unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch gives a negative count, which would wrap when cast to unsigned.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace corvane::bridge
