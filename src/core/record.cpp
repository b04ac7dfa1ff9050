#include "core/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/record_detail.hpp"
#include "core/text.hpp"

namespace corvane::json {
namespace {

constexpr std::size_t kMaxDepth = 128;

std::string with_position(std::string_view message, std::size_t line, std::size_t column) {
  return fmt::format("{} at line {} column {}", message, line, column);
}

// A pull parser over raw text that keeps what a generic value loses: member order, repeated keys and
// where each value ended. Line and column are 1-based; the column counts bytes.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // The value alone; the caller decides what may follow it.
  bool value(Node& out) { return parse_value(out, 0); }

  // Only space, tab, CR and LF may follow the value.
  bool end() {
    skip_ws();
    if (pos_ < s_.size()) {
      advance();
      return error("trailing characters");
    }
    return true;
  }

  const std::string& message() const { return message_; }
  std::size_t line() const { return error_line_; }
  std::size_t column() const { return error_column_; }

 private:
  bool error(std::string_view what) {
    message_ = std::string(what);
    error_line_ = line_;
    error_column_ = column_;
    return false;
  }

  void advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  void mark_end(Node& node) const {
    node.line = line_;
    node.column = column_;
  }

  bool literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ >= s_.size()) return error("EOF while parsing a value");
      const char c = s_[pos_];
      advance();
      if (c != expected) return error("expected ident");
    }
    return true;
  }

  bool parse_value(Node& out, std::size_t depth) {
    skip_ws();
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    switch (s_[pos_]) {
      case 'n':
        if (!literal("null")) return false;
        out.kind = Node::Kind::null;
        break;
      case 't':
        if (!literal("true")) return false;
        out.kind = Node::Kind::boolean;
        out.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.kind = Node::Kind::boolean;
        out.boolean = false;
        break;
      case '"':
        advance();
        out.kind = Node::Kind::string;
        if (!parse_string(out.string)) return false;
        break;
      case '[':
        if (!parse_array(out, depth)) return false;
        break;
      case '{':
        if (!parse_object(out, depth)) return false;
        break;
      default: {
        const char c = s_[pos_];
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!parse_number(out)) return false;
        } else {
          advance();
          return error("expected value");
        }
      }
    }
    mark_end(out);
    return true;
  }

  bool enter(std::size_t depth) {
    advance();  // the bracket
    if (depth + 1 > kMaxDepth) return error("recursion limit exceeded");
    return true;
  }

  bool parse_array(Node& out, std::size_t depth) {
    out.kind = Node::Kind::array;
    if (!enter(depth)) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      advance();
      return true;
    }
    for (;;) {
      out.items.emplace_back();
      if (!parse_value(out.items.back(), depth + 1)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing a list");
      const char c = s_[pos_];
      advance();
      if (c == ']') return true;
      if (c != ',') return error("expected `,` or `]`");
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        advance();
        return error("trailing comma");
      }
    }
  }

  bool parse_object(Node& out, std::size_t depth) {
    out.kind = Node::Kind::object;
    if (!enter(depth)) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      advance();
      return true;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] != '"') {
        const bool closing = s_[pos_] == '}';
        advance();
        return error(closing ? "trailing comma" : "key must be a string");
      }
      advance();
      out.members.emplace_back();
      if (!parse_string(out.members.back().first)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] != ':') {
        advance();
        return error("expected `:`");
      }
      advance();
      if (!parse_value(out.members.back().second, depth + 1)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      const char c = s_[pos_];
      advance();
      if (c == '}') return true;
      if (c != ',') return error("expected `,` or `}`");
    }
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      const char c = s_[pos_];
      advance();
      std::uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return error("invalid escape");
      }
      out = (out << 4) | v;
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
    out += text::from_utf32(std::u32string(1, static_cast<char32_t>(c)));
  }

  // After the opening quote; leaves the position after the closing quote.
  bool parse_string(std::string& out) {
    for (;;) {
      // Copy the plain run at once; long strings (data URLs) are the common case.
      std::size_t run = pos_;
      while (run < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(pos_, run - pos_));
      column_ += run - pos_;
      pos_ = run;
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        advance();
        return true;
      }
      if (b < 0x20) {
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (b >= 0x80) {
        // One UTF-8 sequence, checked whole.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const std::string_view seq = s_.substr(pos_, len);
        if (seq.size() != len || !text::utf8_valid(seq)) {
          advance();
          return error("invalid unicode code point");
        }
        out.append(seq);
        for (std::size_t k = 0; k < len; ++k) advance();
        continue;
      }
      advance();  // backslash
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      const char e = s_[pos_];
      advance();
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t c;
          if (!hex4(c)) return false;
          if (c >= 0xDC00 && c <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (c >= 0xD800 && c <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return error("unexpected end of hex escape");
            }
            advance();
            advance();
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, c);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  bool digits(std::size_t& count) {
    count = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      advance();
      ++count;
    }
    return true;
  }

  // A fraction or exponent without digits.
  bool bad_number_end() {
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    advance();
    return error("invalid number");
  }

  bool parse_number(Node& out) {
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) advance();
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    std::size_t n = 0;
    if (s_[pos_] == '0') {
      advance();
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        advance();
        return error("invalid number");
      }
    } else {
      digits(n);
      if (n == 0) {
        advance();
        return error("invalid number");
      }
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      advance();
      digits(n);
      if (n == 0) return bad_number_end();
    }
    bool negative_exponent = false;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      advance();
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
        negative_exponent = s_[pos_] == '-';
        advance();
      }
      digits(n);
      if (n == 0) return bad_number_end();
    }
    const std::string_view lexeme = s_.substr(start, pos_ - start);
    if (!is_float) {
      const std::string_view magnitude = s_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
      std::uint64_t u = 0;
      const auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
      if (r.ec == std::errc()) {
        if (!negative) {
          out.kind = Node::Kind::integer;
          out.uinteger = u;
          return true;
        }
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.kind = Node::Kind::integer;
          out.negative = true;
          out.integer = u == 0 ? 0 : static_cast<std::int64_t>(0 - u);
          return true;
        }
      }
      // Too large for a 64-bit integer: read as a floating point number.
    }
    double d = 0;
    const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      if (!negative_exponent) return error("number out of range");
      d = negative ? -0.0 : 0.0;  // too small: reads as zero
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return error("number out of range");
    }
    out.kind = Node::Kind::floating;
    out.floating = d;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::string message_;
  std::size_t error_line_ = 0;
  std::size_t error_column_ = 0;
};

std::string float_text(double d) {
  std::string t = text::display_number(d);
  if (std::isfinite(d) && t.find('.') == std::string::npos) t += ".0";
  return t;
}

std::string_view type_expectation(FieldType type) {
  switch (type) {
    case FieldType::string:
      return "a string";
    case FieldType::boolean:
      return "a boolean";
    case FieldType::i64:
      return "i64";
    case FieldType::i32:
      return "i32";
    case FieldType::u32:
      return "u32";
    case FieldType::u64:
      return "u64";
    case FieldType::f64:
      return "f64";
    case FieldType::string_seq:
    case FieldType::record_seq:
      return "a sequence";
    case FieldType::record:
    case FieldType::any:
      break;
  }
  return "any value";
}

detail::Fault fault_at(const Node& node, std::string message) { return {std::move(message), node.line, node.column}; }

detail::Fault mismatch(const Node& node, std::string_view expected) {
  return fault_at(node, fmt::format("invalid type: {}, expected {}", describe_found(node), expected));
}

using FieldResult = std::optional<detail::Fault>;

// Reads one present value into the record; null has already been dealt with by the caller.
FieldResult read_value(const FieldSpec& field, const Node& value, Record& out) {
  if (field.type == FieldType::record || field.type == FieldType::record_seq) {
    std::vector<Record> records;
    if (field.type == FieldType::record) {
      records.emplace_back();
      if (auto f = detail::read_record(*field.record, value, records.back())) return f;
    } else {
      if (value.kind != Node::Kind::array) return mismatch(value, "a sequence");
      records.reserve(value.items.size());
      for (const Node& item : value.items) {
        records.emplace_back();
        if (auto f = detail::read_record(*field.record, item, records.back())) return f;
      }
    }
    out.nested.emplace_back(std::string(field.name), std::move(records));
  } else if (field.type == FieldType::string_seq) {
    if (value.kind != Node::Kind::array) return mismatch(value, "a sequence");
    for (const Node& item : value.items) {
      if (item.kind != Node::Kind::string) return mismatch(item, "a string");
    }
  } else if (field.type != FieldType::any) {
    if (auto message = detail::check_scalar(field.type, value)) return fault_at(value, std::move(*message));
  }
  out.fields.emplace_back(std::string(field.name), value);
  return std::nullopt;
}

FieldResult read_field(const FieldSpec& field, const Node& value, Record& out) {
  if (value.kind == Node::Kind::null) {
    if (field.presence == Presence::optional) return std::nullopt;
    if (field.type == FieldType::any) return read_value(field, value, out);
    return mismatch(value, field.type == FieldType::record ? fmt::format("struct {}", field.record->name)
                                                           : std::string(type_expectation(field.type)));
  }
  return read_value(field, value, out);
}

// Fields in the order of the field table, whatever order they were read in.
void sort_fields(const RecordSpec& spec, Record& record) {
  auto rank = [&spec](const std::string& name) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name == name) return i;
    }
    return spec.fields.size();
  };
  std::stable_sort(record.fields.begin(), record.fields.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  std::stable_sort(record.nested.begin(), record.nested.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

const Node* find_field(const std::vector<std::pair<std::string, Node>>& fields, std::string_view name) {
  for (const auto& [key, node] : fields) {
    if (key == name) return &node;
  }
  return nullptr;
}

}  // namespace

namespace detail {

std::optional<std::string> check_scalar(FieldType type, const Node& node) {
  auto invalid_type = [&](std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(node), expected);
  };
  auto invalid_value = [&](std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_found(node), expected);
  };
  switch (type) {
    case FieldType::string:
      if (node.kind != Node::Kind::string) return invalid_type("a string");
      return std::nullopt;
    case FieldType::boolean:
      if (node.kind != Node::Kind::boolean) return invalid_type("a boolean");
      return std::nullopt;
    case FieldType::f64:
      if (node.kind != Node::Kind::integer && node.kind != Node::Kind::floating) return invalid_type("f64");
      return std::nullopt;
    case FieldType::i64:
    case FieldType::i32:
    case FieldType::u32:
    case FieldType::u64: {
      const std::string_view expected = type_expectation(type);
      // A number written with a fraction or an exponent is never a whole number here, even 48.0.
      if (node.kind != Node::Kind::integer) return invalid_type(expected);
      std::int64_t min = 0;
      std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      if (type == FieldType::i64) {
        min = std::numeric_limits<std::int64_t>::min();
        max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      } else if (type == FieldType::i32) {
        min = std::numeric_limits<std::int32_t>::min();
        max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      } else if (type == FieldType::u32) {
        max = std::numeric_limits<std::uint32_t>::max();
      }
      const bool fits = node.negative ? node.integer >= min : node.uinteger <= max;
      if (!fits) return invalid_value(expected);
      return std::nullopt;
    }
    case FieldType::string_seq:
    case FieldType::record:
    case FieldType::record_seq:
    case FieldType::any:
      break;
  }
  return std::nullopt;
}

std::optional<Fault> read_record(const RecordSpec& spec, const Node& node, Record& record) {
  const std::size_t n = spec.fields.size();
  if (node.kind == Node::Kind::object) {
    std::vector<bool> met(n, false);
    for (const auto& [key, value] : node.members) {
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        const FieldSpec& f = spec.fields[i];
        if (f.name == key || (!f.alias.empty() && f.alias == key)) {
          index = i;
          break;
        }
      }
      if (index == n) continue;  // not a field: its value is never looked at
      const FieldSpec& field = spec.fields[index];
      if (met[index]) return fault_at(value, fmt::format("duplicate field `{}`", field.name));
      met[index] = true;
      if (auto f = read_field(field, value, record)) return f;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!met[i] && spec.fields[i].presence == Presence::required) {
        return fault_at(node, fmt::format("missing field `{}`", spec.fields[i].name));
      }
    }
    sort_fields(spec, record);
    return std::nullopt;
  }
  if (node.kind == Node::Kind::array) {
    const std::size_t size = node.items.size();
    for (std::size_t i = 0; i < n; ++i) {
      const FieldSpec& field = spec.fields[i];
      if (i >= size) {
        if (!spec.exact_array && field.presence != Presence::required) continue;
        return fault_at(node, fmt::format("invalid length {}, expected struct {} with {} element{}", i, spec.name, n,
                                          n == 1 ? "" : "s"));
      }
      if (auto f = read_field(field, node.items[i], record)) return f;
    }
    if (size > n) {
      return fault_at(node, fmt::format("invalid length {}, expected fewer elements in array", size));
    }
    return std::nullopt;
  }
  return mismatch(node, fmt::format("struct {}", spec.name));
}

}  // namespace detail

Result<Node> parse_node(std::string_view text) {
  Parser parser(text);
  Node node;
  if (!parser.value(node) || !parser.end()) {
    return fail(with_position(parser.message(), parser.line(), parser.column()));
  }
  return node;
}

Node to_node(const Json& value) {
  Node node;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      node.kind = Node::Kind::boolean;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer: {
      node.kind = Node::Kind::integer;
      const auto v = value.get<std::int64_t>();
      if (v < 0) {
        node.negative = true;
        node.integer = v;
      } else {
        node.uinteger = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case Json::value_t::number_unsigned:
      node.kind = Node::Kind::integer;
      node.uinteger = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = Node::Kind::floating;
      node.floating = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = Node::Kind::string;
      node.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
    case Json::value_t::binary:
      node.kind = Node::Kind::array;
      if (value.is_binary()) {
        for (std::uint8_t b : value.get_binary()) node.items.push_back(to_node(Json(b)));
      } else {
        node.items.reserve(value.size());
        for (const Json& item : value) node.items.push_back(to_node(item));
      }
      break;
    case Json::value_t::object:
      node.kind = Node::Kind::object;
      node.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) node.members.push_back({key, to_node(item)});
      break;
  }
  return node;
}

Json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return nullptr;
    case Node::Kind::boolean:
      return node.boolean;
    case Node::Kind::integer:
      return node.negative ? Json(node.integer) : Json(node.uinteger);
    case Node::Kind::floating:
      return node.floating;
    case Node::Kind::string:
      return node.string;
    case Node::Kind::array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case Node::Kind::object: {
      Json out = Json::object();
      for (const auto& [key, item] : node.members) out[key] = to_json(item);
      return out;
    }
  }
  return nullptr;
}

std::string describe_found(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return fmt::format("boolean `{}`", node.boolean);
    case Node::Kind::integer:
      return node.negative ? fmt::format("integer `{}`", node.integer) : fmt::format("integer `{}`", node.uinteger);
    case Node::Kind::floating:
      return fmt::format("floating point `{}`", float_text(node.floating));
    case Node::Kind::string:
      return "string " + text::debug_quote(node.string);
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  return "null";
}

std::string describe_found(const Json& value) {
  if (value.is_array() || value.is_binary()) return "sequence";
  if (value.is_object()) return "map";
  return describe_found(to_node(value));
}

Result<Record> read_record(const RecordSpec& spec, const Node& node) {
  Record record;
  if (auto f = detail::read_record(spec, node, record)) return fail(std::move(f->message));
  return record;
}

Result<Record> read_record_text(const RecordSpec& spec, std::string_view text) {
  Parser parser(text);
  Node node;
  if (!parser.value(node)) return fail(with_position(parser.message(), parser.line(), parser.column()));
  // A fault in the value comes before one in what follows it, as a reader going through the text meets them.
  Record record;
  if (auto f = detail::read_record(spec, node, record)) return fail(with_position(f->message, f->line, f->column));
  if (!parser.end()) return fail(with_position(parser.message(), parser.line(), parser.column()));
  return record;
}

bool Record::has(std::string_view field) const {
  const Node* n = node(field);
  return n != nullptr && n->kind != Node::Kind::null;
}

const Node* Record::node(std::string_view field) const { return find_field(fields, field); }

std::optional<std::string> Record::str(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind != Node::Kind::string) return std::nullopt;
  return n->string;
}

std::optional<bool> Record::boolean(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind != Node::Kind::boolean) return std::nullopt;
  return n->boolean;
}

std::optional<std::int64_t> Record::i64(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind != Node::Kind::integer) return std::nullopt;
  if (n->negative) return n->integer;
  if (n->uinteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n->uinteger);
}

std::optional<std::uint64_t> Record::u64(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind != Node::Kind::integer || n->negative) return std::nullopt;
  return n->uinteger;
}

std::optional<double> Record::f64(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Node::Kind::floating) return n->floating;
  if (n->kind != Node::Kind::integer) return std::nullopt;
  return n->negative ? static_cast<double>(n->integer) : static_cast<double>(n->uinteger);
}

std::optional<std::vector<std::string>> Record::strings(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind != Node::Kind::array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(n->items.size());
  for (const Node& item : n->items) {
    if (item.kind != Node::Kind::string) return std::nullopt;
    out.push_back(item.string);
  }
  return out;
}

std::optional<Record> Record::record(std::string_view field) const {
  for (const auto& [name, records] : nested) {
    if (name == field && records.size() == 1) return records.front();
  }
  return std::nullopt;
}

std::optional<std::vector<Record>> Record::records(std::string_view field) const {
  for (const auto& [name, records] : nested) {
    if (name == field) return records;
  }
  return std::nullopt;
}

}  // namespace corvane::json
