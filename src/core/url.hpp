// URLs as text: the http(s) URLs of the configuration, page origins, percent-encoding, file URLs of local
// paths and data URLs. One scheme and authority reader serves the configured URLs and the page origins, so
// both agree on where a host starts and ends. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::url {

// ---- http and https URLs ----

// An absolute http(s) URL as the configuration record holds it: parsed once when the record is built, so
// that a bad build value is caught at start-up instead of by the first page load.
struct Url {
  std::string scheme;                 // lower case, "http" or "https"
  std::string host;                   // lower case
  std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
  std::string path = "/";             // always starts with "/"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;

  // "scheme://host[:port]"
  std::string origin() const;
  // The whole URL in its normal form ("http://localhost:3000/").
  std::string text() const;
};

// Strict: plain ASCII host names and IPv4 addresses only, no credentials. Error texts say what is wrong
// ("invalid port number", "empty host", ...).
Result<Url> parse_url(std::string_view text);

// The text begins with "http://" or "https://": a web address to fetch rather than a local path. Nothing
// is trimmed; the first form takes the scheme only as written here, the second in any ASCII letter case.
bool is_web_url(std::string_view text);
bool is_web_url_any_case(std::string_view text);

// `path` relative to `base`: an absolute path replaces the base's path, a relative one replaces its
// last segment. Query and fragment of the base are dropped.
Url join_url(const Url& base, std::string_view path);

// Scheme, host and port of a URL, as the URL standard compares them (lower-case scheme and host,
// default port filled in).
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// Lenient, for the URIs a web view reports: credentials are skipped and an IPv6 host keeps its brackets.
// Only http(s) URLs have an origin here; every other text gives nullopt.
std::optional<Origin> parse_origin(std::string_view url);

// ---- percent-encoding ----

// Byte by byte: ASCII letters, digits and ! $ & ' ( ) * + , - . : ; = @ _ ~ stay, every other byte becomes
// "%XX" (upper-case hex).
std::string percent_encode_segment(std::string_view segment);

// "%" followed by two hex digits becomes that byte; everything else, a "%" without two hex digits after
// it and "+" included, passes unchanged. The result may hold any byte.
std::string percent_decode(std::string_view text);

// ---- file URLs ----

// "file:///…" of a POSIX path: leading "/" dropped, each segment percent-encoded. A backslash is an
// ordinary file-name character here and is encoded, not read as a separator.
std::string file_url_from_path(std::string_view path);

// The text, trimmed of white space, begins with "file://" in any ASCII letter case.
bool is_file_url(std::string_view text);

// The POSIX path a file URL names: the text is trimmed, cut at its first "?", percent-decoded (invalid
// UTF-8 becomes U+FFFD), and its host must be empty or "localhost"; "file://" alone gives an empty path.
// Errors: "not a file URL", "file URL with a remote host", "file URL with a NUL character".
Result<std::string> file_url_to_path(std::string_view text);

// ---- data URLs ----

// A data URL cut at its first comma.
struct DataUrl {
  std::string_view header;   // before the comma, as written ("data:image/png;base64")
  std::string media_type;    // lower-case, between "data:" and the first ";"; empty when the header does
                             // not begin with "data:" (any case)
  bool base64 = false;       // ";base64" anywhere in the header, any case
  std::string_view payload;  // after the comma, further commas included
};

// Error "Invalid data URL" when there is no comma. The views point into `text`.
Result<DataUrl> parse_data_url(std::string_view text);

// The payload's bytes: base64-decoded when the header says so (the strict decoder's error texts), else
// percent-decoded.
Result<std::string> data_url_bytes(const DataUrl& url);

}  // namespace corvane::url
