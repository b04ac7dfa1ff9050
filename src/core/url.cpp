/*
 * Turns text into URLs and back, with no I/O or shared state. Configured http(s) URLs go through
 * parse_url, which is strict, and page origins through parse_origin, which is lenient; both cut
 * scheme, authority and rest with split_web_url and split_host_port, so they agree on where a host
 * ends. parse_url cuts the fragment and then the query off the rest, and Url::text joins the parts
 * back in the same order. The remaining functions percent-encode and percent-decode bytes, convert
 * between POSIX paths and file URLs, and split data URLs at their first comma.
 */
#include "core/url.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace corvane::url {

namespace {

// Any scheme but "https" gives 80; split_web_url lets only "http" and "https" through, so callers
// never pass another.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit, so callers test for >= 0 before combining two values
// ('B' -> 11).
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme and authority of a web URL: "scheme://authority" followed by the path, query and fragment.
struct WebParts {
  std::string scheme;          // lower case, "http" or "https"
  std::string_view authority;  // up to the first "/", "?" or "#"
  std::string_view rest;       // from that character on
};

Result<WebParts> split_web_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) {
    return fail("relative URL without a base");
  }
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail("relative URL without a base");
    }
  }
  WebParts parts;
  parts.scheme = text::ascii_lower(text.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return fail(fmt::format("unsupported scheme {}", parts.scheme));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return fail("expected \"//\" after the scheme");
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?#");
  parts.authority = rest.substr(0, authority_end);
  // Without "/", "?" or "#", the whole remainder is the authority and the rest stays empty.
  parts.rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  return parts;
}

struct HostPort {
  std::string_view host;                 // an IPv6 literal keeps its brackets
  std::optional<std::string_view> port;  // the text after the port's ":", possibly empty
};

// The host ends at the last ":" (or after "]" for an IPv6 literal); nullopt for a malformed literal.
std::optional<HostPort> split_host_port(std::string_view authority) {
  HostPort out{authority, std::nullopt};
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    out.host = authority.substr(0, close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      out.port = after.substr(1);
    }
    return out;
  }
  // The last ":" is used, so "a:b:80" gives host "a:b" and port "80"; parse_url then refuses such
  // a host for its ":".
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  return out;
}

// Decimal digits only, at most 65535.
std::optional<std::uint16_t> port_number(std::string_view digits) {
  // The 32-bit sum is checked after each digit and so cannot overflow: "65536" fails on its last
  // digit. Empty digits give 0, so callers test for empty first.
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Code points that may not appear in a configured host, plus everything that is not printable ASCII: we
// only ever configure plain ASCII host names and IPv4 addresses.
bool is_forbidden_host_char(char c) {
  // Bytes at or below 0x20 and at or above 0x7f are refused, which covers control characters,
  // space, DEL and every byte of a multi-byte UTF-8 sequence.
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
         forbidden.find(c) != std::string_view::npos;
}

// Looser than is_forbidden_host_char: only letters, digits and ". - _ ~ %" are allowed, and
// bracketed IPv6 hosts skip this test entirely.
bool is_origin_host_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%';
}

// Only control bytes, space and DEL are refused; non-ASCII bytes pass in the path, query and
// fragment.
bool has_bad_char(std::string_view part) {
  for (char c : part) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string Url::origin() const {
  return port ? fmt::format("{}://{}:{}", scheme, host, *port) : fmt::format("{}://{}", scheme, host);
}

std::string Url::text() const {
  std::string out = origin() + path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view text) {
  auto parts = split_web_url(text);
  if (!parts) return std::move(parts).error();
  Url url;
  url.scheme = std::move(parts->scheme);
  // An "@" anywhere in the authority is refused, not only one before the host.
  if (parts->authority.find('@') != std::string_view::npos) return fail("credentials are not allowed");
  // An IPv6 literal is not a configured host: its bracket is refused like any other forbidden character.
  auto split = parts->authority.starts_with('[') ? std::nullopt : split_host_port(parts->authority);
  if (!split) return fail("invalid international domain name");
  std::string_view host = split->host;
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    if (is_forbidden_host_char(c)) return fail("invalid international domain name");
  }
  // A leading dot or an empty label ("a..b") is refused; a trailing dot is accepted.
  if (host.front() == '.' || host.find("..") != std::string_view::npos) return fail("empty host label");
  url.host = text::ascii_lower(host);
  // "host:" with nothing after the colon counts as having no port.
  if (split->port && !split->port->empty()) {
    auto value = port_number(*split->port);
    if (!value) return fail("invalid port number");
    if (*value != default_port(url.scheme)) url.port = *value;
  }

  std::string_view rest = parts->rest;
  // The fragment is cut first, so a "?" after "#" belongs to it: "/a#b?c" gives fragment "b?c" and
  // no query.
  const auto fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    url.fragment = std::string(rest.substr(fragment_at + 1));
    rest = rest.substr(0, fragment_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    url.query = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  if (has_bad_char(rest) || (url.query && has_bad_char(*url.query)) || (url.fragment && has_bad_char(*url.fragment))) {
    return fail("invalid URL code point");
  }
  // A rest that was empty or only a query or fragment leaves an empty path, stored as "/".
  url.path = rest.empty() ? "/" : std::string(rest);
  return url;
}

Url join_url(const Url& base, std::string_view path) {
  Url out = base;
  out.query.reset();
  out.fragment.reset();
  if (!path.empty() && path.front() == '/') {
    out.path = std::string(path);
  } else {
    // With no "/" in the base path, rfind gives npos and npos + 1 wraps to 0, so nothing of the
    // base path is kept. Base "/a/b" with "c" gives "/a/c"; "../" segments are appended as
    // written, not resolved.
    out.path = base.path.substr(0, base.path.rfind('/') + 1) + std::string(path);
  }
  return out;
}

std::optional<Origin> parse_origin(std::string_view url) {
  auto parts = split_web_url(url);
  if (!parts) return std::nullopt;
  std::string_view authority = parts->authority;
  // Everything up to the last "@" is taken as credentials and skipped.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto split = split_host_port(authority);
  if (!split || split->host.empty()) return std::nullopt;
  if (!split->host.starts_with('[')) {
    for (char c : split->host) {
      if (!is_origin_host_char(c)) return std::nullopt;
    }
  }
  Origin origin{std::move(parts->scheme), text::ascii_lower(split->host), 0};
  // The default port is filled in first, so an explicit default port and an absent one compare
  // equal here, unlike in Url.
  origin.port = default_port(origin.scheme);
  if (split->port && !split->port->empty()) {
    auto value = port_number(*split->port);
    if (!value) return std::nullopt;
    origin.port = *value;
  }
  return origin;
}

std::string percent_encode_segment(std::string_view segment) {
  static constexpr std::string_view kept = "!$&'()*+,-.:;=@_~";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : segment) {
    auto b = static_cast<unsigned char>(c);
    // "/" is not in the kept set, so a whole path encodes its separators: "a b/c" gives
    // "a%20b%2Fc".
    if (is_ascii_alpha(c) || is_ascii_digit(c) || kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%00" yields a NUL byte, which file_url_to_path checks for after decoding.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string file_url_from_path(std::string_view path) {
  // A POSIX path: "/" is the only separator, and neither drive letters nor network hosts exist.
  std::string text = text::lossy_utf8(path);
  std::string_view rest = text;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string joined;
  for (bool first = true;; first = false) {
    std::size_t slash = rest.find('/');
    if (!first) joined.push_back('/');
    // When no "/" is left, slash is npos, so substr takes the last segment whole before the loop
    // breaks.
    joined += percent_encode_segment(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return "file:///" + joined;
}

bool is_web_url(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

bool is_web_url_any_case(std::string_view text) {
  return text::ascii_istarts_with(text, "http://") || text::ascii_istarts_with(text, "https://");
}

bool is_file_url(std::string_view text) { return text::ascii_istarts_with(text::trim(text), "file://"); }

Result<std::string> file_url_to_path(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (!text::ascii_istarts_with(trimmed, "file://")) return fail("not a file URL");
  std::string_view rest = trimmed.substr(7);
  // The query is cut before decoding, so an encoded "%3F" stays in the path as "?".
  rest = rest.substr(0, rest.find('?'));
  std::string decoded = text::lossy_utf8(percent_decode(rest));
  if (decoded.find('\0') != std::string::npos) return fail("file URL with a NUL character");
  if (decoded.empty() || decoded.starts_with('/')) return decoded;
  // Only this machine's files have a POSIX path: a network share has none.
  constexpr std::string_view local_host = "localhost/";
  if (decoded.starts_with(local_host)) return decoded.substr(local_host.size() - 1);
  return fail("file URL with a remote host");
}

Result<DataUrl> parse_data_url(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return fail("Invalid data URL");
  DataUrl url;
  url.header = text.substr(0, comma);
  url.payload = text.substr(comma + 1);
  const std::string lower = text::ascii_lower(url.header);
  constexpr std::string_view scheme = "data:";
  // Without ";", find gives npos and the subtraction wraps to a huge count, so substr runs to the
  // end: "data:text/plain" gives "text/plain".
  if (lower.starts_with(scheme)) url.media_type = lower.substr(scheme.size(), lower.find(';') - scheme.size());
  // ";base64" is matched anywhere in the header, not only as the last parameter.
  url.base64 = lower.find(";base64") != std::string::npos;
  return url;
}

Result<std::string> data_url_bytes(const DataUrl& url) {
  if (url.base64) return base64::decode(url.payload);
  return percent_decode(url.payload);
}

}  // namespace corvane::url
