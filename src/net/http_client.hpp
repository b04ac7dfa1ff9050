// The program's one HTTP client, and with it the rules every outgoing request follows: http and https
// only, redirects included; TLS always verified (there is no switch); connect and total time-outs; a cap
// on the body; link-local, unspecified and multicast addresses (169.254.0.0/16, fe80::/10, 0.0.0.0, ::,
// 224.0.0.0/4, ff00::/8, also as IPv4-mapped IPv6) refused on the resolved address before any connection
// is opened, for every redirect too. Loopback and private addresses stay allowed.
//
// Failures are values that say where the exchange stopped, so that each caller can word them its own
// way. Nothing here logs: neither URLs nor header values ever reach a log line from this client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"
#include "platform/regular_files.hpp"
#include "platform/sockets.hpp"
#include "platform/staged_files.hpp"

namespace corvane::net {

inline constexpr std::uint64_t DEFAULT_MEMORY_BODY_CAP = 256ull << 20;  // a body held whole in memory
inline constexpr std::uint64_t DEFAULT_FILE_BODY_CAP = 64ull << 30;     // a body streamed to a file

struct HttpOptions {
  std::string user_agent = "Corvane Desktop";
  std::chrono::milliseconds connect_timeout{15'000};
  // The whole exchange: connecting, sending, the answer's head and its whole body.
  std::chrono::milliseconds total_timeout{120'000};
  long max_redirects = 10;
  // Off: a 3xx answer is the answer (a streamed upload cannot be replayed, and its credentials must not
  // follow a redirect to another host).
  bool follow_redirects = true;
  // A transfer slower than `bytes_per_second` for `over` is broken off, whatever the total time-out.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds over{0};
  };
  std::optional<LowSpeed> low_speed;
  // Body bytes one request takes at most; unset: DEFAULT_MEMORY_BODY_CAP for a body held in memory,
  // DEFAULT_FILE_BODY_CAP for a download to a file.
  std::optional<std::uint64_t> max_body_bytes;
  // Tests only: "host:port:address" entries that stand in for name resolution, so that a test can aim a
  // name at any address with no lookup made and nothing sent off the machine.
  std::vector<std::string> resolve;
};

enum class HttpFailureKind {
  request,      // not sent, or no answer head: a refused URL, scheme or address, a header value that is no
                // header value, name resolution, connection, TLS, a time-out, an upload that broke off
  status,       // the final answer's status lies outside 200-299; its body is not read
  body,         // the body broke off, timed out or went over the cap
  empty,        // a download whose 2xx answer had no body bytes
  file_create,  // a download's staged file could not be made
  file_write,   // a download's write, flush or rename failed
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::request;
  // request, body: the client's text; status: the status and its reason phrase ("404 Not Found");
  // file_create, file_write: the system's text; empty: "the body is empty".
  std::string message;
  long status = 0;  // the final answer's status once its head has arrived, else 0
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header as sent; empty when absent
  std::string final_url;     // where the last redirect led
  std::string body;
};

struct Downloaded {
  long status = 0;
  std::string content_type;
  std::string final_url;
  std::uint64_t bytes = 0;
};

// A whole body in its staged file, not yet in place.
struct StagedDownload {
  Downloaded answer;
  platform::StagedFile file;
};

// What one feature says when a download fails: a format text per kind of failure, whose last slot takes
// the failure's message (the client's or the system's text, or the status text "404 Not Found").
struct DownloadFailureTexts {
  std::string_view request;
  std::string_view status;
  std::string_view body;
  std::string_view empty;
  std::string_view file_create;
  std::string_view file_write;
};

std::string_view failure_text(const DownloadFailureTexts& texts, HttpFailureKind kind);

// The feature's text for the failure, `leading` filling the slots before the message's.
template <class... Leading>
Error download_error(const DownloadFailureTexts& texts, const HttpFailure& failure, const Leading&... leading) {
  return fail(fmt::format(fmt::runtime(failure_text(texts, failure.kind)), leading..., failure.message));
}

// A file whose content is read while a form is sent, never held whole in memory.
class UploadFile {
 public:
  // The error is the system's text.
  static Result<UploadFile> open(const std::filesystem::path& path);
  // Nullopt when the size could not be known: the part is then sent without a length.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  friend class HttpClient;
  UploadFile(platform::OpenedFile file, std::optional<std::uint64_t> size) : file_(std::move(file)), size_(size) {}
  platform::OpenedFile file_;
  std::optional<std::uint64_t> size_;
};

// multipart/form-data parts, sent in the order added.
class MultipartForm {
 public:
  void add_text(std::string name, std::string value);
  // Error "invalid media type {}" when the content type is not a "type/subtype" header value.
  Status add_file(std::string name, UploadFile file, std::string file_name, std::string content_type);

 private:
  friend class HttpClient;
  struct Entry {
    std::string name;
    std::string value;  // text parts
    std::optional<UploadFile> file;
    std::string file_name;
    std::string content_type;
  };
  std::vector<Entry> parts_;
};

// A client serves one request at a time; the connections it opened are kept for its next request.
class HttpClient {
 public:
  // Error text when the options cannot be used (a user agent that is no header value) or the HTTP
  // library does not start.
  static Result<HttpClient> create(HttpOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with the whole body in memory.
  Result<HttpResponse, HttpFailure> get(std::string_view url);

  // GET streamed into a staged file beside `target`, put in place of `target` only when the whole body
  // has arrived. On every failure the staged file is removed and an earlier `target` is left as it was;
  // a status failure creates no file at all. An empty body is an `empty` failure unless `keep_empty`.
  Result<Downloaded, HttpFailure> download_to(std::string_view url, const std::filesystem::path& target,
                                              bool keep_empty = false,
                                              platform::FileAccess access = platform::FileAccess::shared);
  // The same, with the whole body left in its staged file for the caller to publish.
  Result<StagedDownload, HttpFailure> download_staged(std::string_view url, const std::filesystem::path& target,
                                                      bool keep_empty = false,
                                                      platform::FileAccess access = platform::FileAccess::shared);
  // The same into the file `name` of a folder already held.
  Result<StagedDownload, HttpFailure> download_staged(std::string_view url, const platform::HeldFolder& folder,
                                                      const std::filesystem::path& name, bool keep_empty = false,
                                                      platform::FileAccess access = platform::FileAccess::shared);

  // POST of a multipart/form-data body, file parts streamed from disk, with "Authorization: Bearer
  // {token}" when a token is given. Any status is an answer: its body is read whole into memory.
  Result<HttpResponse, HttpFailure> post_form(std::string_view url, MultipartForm form, std::string_view bearer_token);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  Result<StagedDownload, HttpFailure> download_staged(std::string_view url, const platform::HeldFolder* folder,
                                                      const std::filesystem::path& target, bool keep_empty,
                                                      platform::FileAccess access);
  std::unique_ptr<Impl> impl_;
};

// The host of a URL as this client reads it: lower-case ASCII, an IPv6 address in brackets, an
// international name in its ASCII form when the library can make one (else as written); empty when the
// text is no URL with a host. For log lines and for checks made before a request.
std::string url_host(std::string_view url);

// Visible ASCII, blanks and tabs: what a value may hold to be sent in a header, or read from one.
bool is_valid_header_value(std::string_view value);

// The standard reason phrase of an HTTP status, "<unknown status code>" when it has none.
std::string_view http_reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);

// Why a request may not connect to this address: "link-local addresses are not fetched", "unspecified
// addresses are not fetched" or "multicast addresses are not fetched"; nullopt when it may.
std::optional<std::string_view> refused_address_reason(const platform::IpAddress& address);

}  // namespace corvane::net
