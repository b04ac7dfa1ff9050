/*
 * Parses absolute http and https URLs into a Url with lower-case scheme and host, an optional
 * port, a path that is never empty, and optional query and fragment, and writes them back as text.
 * parse_url works left to right: scheme, "//", authority, then fragment, then query, then path. A
 * port equal to the scheme's default is dropped, so origin() and text() print the short form.
 * join_url builds on a parsed Url by swapping its path.
 */
#include "config/url.hpp"

#include <fmt/format.h>

namespace corvane::config {

namespace {

// Anything other than "https" gets 80; parse_url only lets "http" and "https" reach this.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Code points that may not appear in a host, plus everything that is not printable ASCII: we only
// ever configure plain ASCII host names and IPv4 addresses.
bool is_forbidden_host_char(char c) {
  // Bytes up to 0x20 and from 0x7f upward are also refused, so a non-ASCII host name always fails.
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
         forbidden.find(c) != std::string_view::npos;
}

// Only control bytes, space and DEL count as bad here; bytes above 0x7f pass, so a path may hold
// UTF-8.
bool has_bad_char(std::string_view part) {
  for (char c : part) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::uint16_t Url::effective_port() const { return port.value_or(default_port(scheme)); }

std::string Url::origin() const {
  // The port is printed only when one is stored, which after parse_url means it differs from the
  // default.
  return port ? fmt::format("{}://{}:{}", scheme, host, *port) : fmt::format("{}://{}", scheme, host);
}

std::string Url::text() const {
  std::string out = origin() + path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view text) {
  Url url;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) {
    return fail("relative URL without a base");
  }
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail("relative URL without a base");
    }
  }
  url.scheme = ascii_lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(fmt::format("unsupported scheme {}", url.scheme));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return fail("expected \"//\" after the scheme");
  rest.remove_prefix(2);

  // With none of "/?#", rest becomes empty and the path ends up "/".
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("credentials are not allowed");

  std::string_view host = authority;
  std::optional<std::string_view> port_digits;
  // The last colon splits off the port: "h:3000" gives host "h" and digits "3000". "h:" leaves the
  // digits empty, and no port is stored.
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_digits = authority.substr(port_colon + 1);
  }
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    if (is_forbidden_host_char(c)) return fail("invalid international domain name");
  }
  // A trailing dot is still accepted.
  if (host.front() == '.' || host.find("..") != std::string_view::npos) return fail("empty host label");
  url.host = ascii_lower(host);
  if (port_digits && !port_digits->empty()) {
    std::uint32_t value = 0;
    for (char c : *port_digits) {
      if (!is_ascii_digit(c)) return fail("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // The check after each digit keeps the value within 32 bits: "65536" fails at its sixth
      // digit.
      if (value > 65535) return fail("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is cut first, so a "?" after "#" stays in the fragment.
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
  if (has_bad_char(rest) || (url.query && has_bad_char(*url.query)) ||
      (url.fragment && has_bad_char(*url.fragment))) {
    return fail("invalid URL code point");
  }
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
    // Base "/api/v1" with "items" gives "/api/items".
    out.path = base.path.substr(0, base.path.rfind('/') + 1) + std::string(path);
  }
  return out;
}

}  // namespace corvane::config
