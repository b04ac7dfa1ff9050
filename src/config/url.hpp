// Absolute http(s) URLs as the configuration record holds them: parsed once when the record is built,
// so that a bad build value is caught at start-up instead of by the first page load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::config {

struct Url {
  std::string scheme;               // lower case, "http" or "https"
  std::string host;                 // lower case
  std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
  std::string path = "/";           // always starts with "/"
  std::optional<std::string> query; // without "?"
  std::optional<std::string> fragment;

  std::uint16_t effective_port() const;
  // "scheme://host[:port]"
  std::string origin() const;
  // The whole URL in its normal form ("http://localhost:3000/").
  std::string text() const;
};

// Error texts say what is wrong ("invalid port number", "empty host", ...).
Result<Url> parse_url(std::string_view text);

// `path` relative to `base`: an absolute path replaces the base's path, a relative one replaces its
// last segment. Query and fragment of the base are dropped.
Url join_url(const Url& base, std::string_view path);

}  // namespace corvane::config
