// JSON values and the writing rules: compact, UTF-8 kept raw, invalid UTF-8 replaced (never thrown),
// generic objects with sorted keys (Json), records in declaration order (OrderedJson), floats always
// with a fraction or exponent (3.0).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Appends the JSON text of a string exactly as dump() writes it; text without anything to escape is
// copied as it is.
void append_string(std::string& out, std::string_view text);

// Parses text into a generic value; nullopt when the text is not one JSON value.
std::optional<Json> parse(std::string_view text);

// The nesting limit for JSON from outside (pages, sockets, children).
inline constexpr std::size_t kMaxDepth = 128;

// Parses JSON that came from outside. Nesting deeper than `max_depth` is refused from the text itself,
// before anything walks the value recursively (copies, dumps, readers); the error says why the text is
// not one JSON value (a lone surrogate escape, a truncated text, ...).
Result<Json> parse_checked(std::string_view text, std::size_t max_depth = kMaxDepth);

// parse_checked's error for `text`, or nullopt when the text parses. Builds no value, so a long text that
// fails late costs no more memory than itself.
std::optional<std::string> refusal(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace json
}  // namespace corvane
