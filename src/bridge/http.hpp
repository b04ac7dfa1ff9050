// The bridge's own HTTP/1.1 framing: one request per connection, read up to its declared length,
// parsed into a FlowBridgeRequest, answered with byte-exact writers and "Connection: close".
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

inline constexpr std::size_t FLOW_BRIDGE_READ_CHUNK_BYTES = 8192;
inline constexpr std::size_t FLOW_BRIDGE_MAX_REQUEST_BYTES = 26'214'400;
// A head (through its CRLFCRLF) may hold at most this much; a longer one is refused as too large, so a
// connection that has not finished its head never holds more than this.
inline constexpr std::size_t FLOW_BRIDGE_MAX_HEAD_BYTES = 64 * 1024;

inline constexpr std::string_view STATUS_OK = "200 OK";
inline constexpr std::string_view STATUS_BAD_REQUEST = "400 Bad Request";
inline constexpr std::string_view STATUS_UNAUTHORIZED = "401 Unauthorized";
inline constexpr std::string_view STATUS_NOT_FOUND = "404 Not Found";
inline constexpr std::string_view STATUS_INTERNAL_ERROR = "500 Internal Server Error";
inline constexpr std::string_view STATUS_UNAVAILABLE = "503 Service Unavailable";

struct FlowBridgeRequest {
  std::string method;  // as sent, no case change; empty when the request line has no word
  std::string target;  // path and query as sent; empty when missing
  std::vector<std::pair<std::string, std::string>> headers;  // trimmed, in order, repeats kept
  std::string body;                                          // every byte after the first CRLFCRLF
};

// What the connection writes back. Usually `bytes` is the whole answer; a file answer may instead
// carry only its head in `bytes` and stream `file_length` bytes of `file` after it.
struct FlowBridgeAnswer {
  std::string bytes;
  std::shared_ptr<std::istream> file;
  std::uint64_t file_length = 0;
};

// Errors: "Invalid HTTP request" (no CRLFCRLF) or "Missing request line" (empty head).
Result<FlowBridgeRequest> parse_flow_bridge_request(std::string_view bytes);

// Which pages of other origins may read an answer. By default any ("*"): the token guards those routes.
// The public file routes instead echo the one Origin they let read the answer, or send no CORS header
// at all; such an answer depends on the request's Origin and says so ("Vary: Origin"), so that no cache
// hands one origin's answer to another.
struct CorsGrant {
  std::string allow_origin = "*";  // empty: no CORS header
  bool by_origin = false;

  static CorsGrant echo(std::string origin) { return {std::move(origin), true}; }
  static CorsGrant none() { return {std::string(), true}; }
};

std::string write_json_response(std::string_view status, const Json& value, const CorsGrant& cors = {});
// Whole answers of one JSON value; error_answer's value is {"error": message}.
FlowBridgeAnswer json_answer(std::string_view status, const Json& value, const CorsGrant& cors = {});
FlowBridgeAnswer error_answer(std::string_view status, std::string_view message, const CorsGrant& cors = {});
std::string write_file_response(std::string_view status, std::string_view content_type, std::string_view data,
                                const CorsGrant& cors = {});
// The head of a file answer whose `length` body bytes are streamed after it.
FlowBridgeAnswer write_streamed_file_response(std::string_view status, std::string_view content_type,
                                              std::shared_ptr<std::istream> file, std::uint64_t length,
                                              const CorsGrant& cors = {});
// The fixed 212-byte answer to every OPTIONS request.
std::string_view write_preflight_response();

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_unix_millis();

// The declared length from a head's "Content-Length" lines: the last such line decides, and an
// unreadable value leaves none.
std::optional<std::size_t> scan_content_length(std::string_view head_bytes);

// The read state of one connection: feed it every chunk as it arrives. The head and the body are kept
// apart, so that the body is handed on without a copy.
class FlowBridgeRequestReader {
 public:
  enum class Step {
    read_more,  // keep reading
    complete,   // the declared body has arrived: take_request()
    too_large,  // incomplete and over FLOW_BRIDGE_MAX_REQUEST_BYTES, or a head over
                // FLOW_BRIDGE_MAX_HEAD_BYTES: answer "Request too large"
  };

  Step append(std::string_view chunk);
  bool head_ended() const { return head_end_.has_value(); }
  std::optional<std::size_t> declared_length() const { return declared_; }
  // Every byte read so far, kept or not.
  // For a request whose answer cannot depend on its body: body bytes are counted from now on (the
  // framing and the size rule stay as they are) but not kept, and the request is routed with an empty body.
  void discard_body();
  // The head and the kept body bytes, as received.
  std::string received() const { return head_ + body_; }
  // Once the head has ended: the request without its body, to decide how to read the body.
  Result<FlowBridgeRequest> head_request() const;
  // The whole request; the body is moved out, not copied.
  Result<FlowBridgeRequest> take_request();

 private:
  std::string head_;  // until the head ends every byte received; then the head through its CRLFCRLF
  std::string body_;
  std::size_t received_ = 0;
  std::optional<std::size_t> head_end_;
  std::optional<std::size_t> declared_;
  std::size_t searched_ = 0;  // bytes of head_ before this offset cannot start a CRLFCRLF
  bool discard_ = false;
};

}  // namespace corvane::bridge
