#include "core/json.hpp"

#include <fmt/format.h>

namespace corvane::json {

namespace {

// Brackets outside strings, counted without building anything.
bool deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

// Invalid UTF-8 inside a string must never throw on the way to the page or a child: it is replaced.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

Result<Json> parse_checked(std::string_view text, std::size_t max_depth) {
  if (deeper_than(text, max_depth)) return fail(fmt::format("nested more than {} levels deep", max_depth));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("not JSON: a byte-order mark before the value");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without the library's tag.
    std::string_view what = e.what();
    if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return fail(fmt::format("not JSON: {}", what));
  }
}

void append_string(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') {
      out += dump(Json(std::string(text)));
      return;
    }
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out += text;
  out += '"';
}

std::optional<Json> parse(std::string_view text) {
  // The generic parser would skip a byte-order mark; it is not white space, so such text is not JSON.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace corvane::json
