#include "core/json.hpp"

namespace corvane::json {

// Invalid UTF-8 inside a string must never throw on the way to the page or a child: it is replaced.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Json> parse(std::string_view text) {
  // The generic parser would skip a byte-order mark; it is not white space, so such text is not JSON.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace corvane::json
