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

// What is wrong before the general library reads a byte: too deep, or a byte-order mark it would skip.
std::optional<std::string> early_refusal(std::string_view text, std::size_t max_depth) {
  if (deeper_than(text, max_depth)) return fmt::format("nested more than {} levels deep", max_depth);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::string("not JSON: a byte-order mark before the value");
  return std::nullopt;
}

// "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without the library's tag.
std::string not_json(const Json::exception& e) {
  std::string_view what = e.what();
  if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
    what.remove_prefix(tag_end + 2);
  }
  return fmt::format("not JSON: {}", what);
}

// Takes the values the parser meets and keeps none of them, only the first error.
class ErrorOnly final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) override {
    error = not_json(e);
    return false;
  }
};

}  // namespace

// Invalid UTF-8 inside a string must never throw on the way to the page or a child: it is replaced.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

Result<Json> parse_checked(std::string_view text, std::size_t max_depth) {
  if (auto why = early_refusal(text, max_depth)) return fail(std::move(*why));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(not_json(e));
  }
}

std::optional<std::string> refusal(std::string_view text, std::size_t max_depth) {
  if (auto why = early_refusal(text, max_depth)) return why;
  ErrorOnly sink;
  Json::sax_parse(text.begin(), text.end(), &sink);
  return std::move(sink.error);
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
