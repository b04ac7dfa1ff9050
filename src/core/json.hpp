// JSON values and the writing rules: compact, UTF-8 kept raw, invalid UTF-8 replaced (never thrown),
// generic objects with sorted keys (Json), records in declaration order (OrderedJson), floats always
// with a fraction or exponent (3.0).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Parses text into a generic value; nullopt when the text is not one JSON value.
std::optional<Json> parse(std::string_view text);

}  // namespace json
}  // namespace corvane
