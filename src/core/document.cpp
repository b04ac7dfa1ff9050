// Read JSON text kept as it is, with one slot per value: the parser that checks the text and fills the
// slots, and the values read from them on demand.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/record_detail.hpp"
#include "core/text.hpp"

namespace corvane::json {
namespace detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Line and byte column after the first `consumed` bytes: a reader that counts lines as it goes would be
// there, so positions are worked out only for the one fault that is reported.
Fault fault_after(std::string_view text, std::size_t consumed, std::string message) {
  const std::string_view head = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const std::size_t newline = head.rfind('\n');
  const std::size_t column = newline == std::string_view::npos ? consumed : consumed - newline - 1;
  return {std::move(message), line, column};
}

// Where a checked number that starts at `at` ends.
std::size_t number_end(std::string_view s, std::size_t at) {
  std::size_t p = at;
  if (s[p] == '-') ++p;
  while (p < s.size() && is_digit(s[p])) ++p;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p;
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (s[p] == '+' || s[p] == '-') ++p;
    while (p < s.size() && is_digit(s[p])) ++p;
  }
  return p;
}

// Just after the closing quote of a checked string whose opening quote is at `at`.
std::size_t string_end(std::string_view s, std::size_t at) {
  std::size_t p = at + 1;
  for (;;) {
    const char c = s[p];
    if (c == '"') return p + 1;
    p += c == '\\' ? 2 : 1;
  }
}

std::uint32_t hex_value(std::string_view s, std::size_t at) {
  std::uint32_t out = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const std::uint32_t v = c <= '9'   ? static_cast<std::uint32_t>(c - '0')
                            : c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                       : static_cast<std::uint32_t>(c - 'a' + 10);
    out = (out << 4) | v;
  }
  return out;
}

// The escape at `at` (a backslash) of a checked string, decoded into `out`; answers where it ends.
std::size_t decode_escape(std::string_view s, std::size_t at, std::string& out) {
  const char e = s[at + 1];
  switch (e) {
    case 'b':
      out.push_back('\b');
      return at + 2;
    case 'f':
      out.push_back('\f');
      return at + 2;
    case 'n':
      out.push_back('\n');
      return at + 2;
    case 'r':
      out.push_back('\r');
      return at + 2;
    case 't':
      out.push_back('\t');
      return at + 2;
    case 'u': {
      std::uint32_t c = hex_value(s, at + 2);
      if (c >= 0xD800 && c <= 0xDBFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (hex_value(s, at + 8) - 0xDC00);
        text::append_utf8(out, c);
        return at + 12;
      }
      text::append_utf8(out, c);
      return at + 6;
    }
    default:  // " \ /
      out.push_back(e);
      return at + 2;
  }
}

// The decoded bytes of a checked string, one at a time, without building the string.
class DecodedBytes {
 public:
  DecodedBytes(std::string_view s, std::size_t quote) : s_(s), pos_(quote + 1) {}
  // The next byte, or -1 after the last.
  int next() {
    if (pending_at_ < pending_.size()) return static_cast<unsigned char>(pending_[pending_at_++]);
    const char c = s_[pos_];
    if (c == '"') return -1;
    if (c != '\\') {
      ++pos_;
      return static_cast<unsigned char>(c);
    }
    pending_.clear();
    pending_at_ = 1;
    pos_ = decode_escape(s_, pos_, pending_);
    return static_cast<unsigned char>(pending_[0]);
  }

 private:
  std::string_view s_;
  std::size_t pos_;
  std::string pending_;
  std::size_t pending_at_ = 0;
};

// Byte-wise order of two decoded strings, as std::string compares them.
int compare_strings(std::string_view s, std::size_t a, std::size_t b) {
  // Plain keys compare as they stand; an escape anywhere sends both through the decoder.
  const std::size_t a_end = string_end(s, a) - 1;
  const std::size_t b_end = string_end(s, b) - 1;
  const std::string_view ra = s.substr(a + 1, a_end - a - 1);
  const std::string_view rb = s.substr(b + 1, b_end - b - 1);
  if (ra.find('\\') == std::string_view::npos && rb.find('\\') == std::string_view::npos) {
    const int c = ra.compare(rb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  DecodedBytes da(s, a);
  DecodedBytes db(s, b);
  for (;;) {
    const int x = da.next();
    const int y = db.next();
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

// A checked number: integers that fit 64 bits stay integers, everything else is a double (too small
// to represent reads as zero; the parser refused the too large).
Number read_number(std::string_view s, std::size_t at) {
  const std::size_t end = number_end(s, at);
  const std::string_view lexeme = s.substr(at, end - at);
  const bool negative = lexeme.front() == '-';
  Number out;
  if (lexeme.find_first_of(".eE") == std::string_view::npos) {
    const std::string_view magnitude = lexeme.substr(negative ? 1 : 0);
    std::uint64_t u = 0;
    const auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
    if (r.ec == std::errc()) {
      if (!negative) {
        out.uinteger = u;
        return out;
      }
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.negative = true;
        out.integer = u == 0 ? 0 : static_cast<std::int64_t>(0 - u);
        return out;
      }
    }
  }
  double d = 0;
  const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  if (r.ec != std::errc()) d = negative ? -0.0 : 0.0;
  out.kind = Node::Kind::floating;
  out.floating = d;
  return out;
}

}  // namespace

void Tape::grow() {
  if (blocks_.empty() || (blocks_.size() == 1 && first_capacity_ < kBlock)) {
    const std::uint32_t capacity = blocks_.empty() ? 64 : first_capacity_ * 2;
    auto block = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    if (blocks_.empty()) {
      blocks_.push_back(std::move(block));
    } else {
      std::copy_n(blocks_[0].get(), size_, block.get());
      blocks_[0] = std::move(block);
    }
    free_ = capacity - first_capacity_;
    first_capacity_ = capacity;
    return;
  }
  blocks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kBlock));
  free_ = kBlock;
}

// Checks the text and fills the slots in one pass. Positions are byte offsets; lines and columns are
// worked out for a fault only.
class Parser {
 public:
  Parser(Document& doc, std::size_t max_depth) : doc_(doc), s_(doc.text_), max_depth_(max_depth) {}

  bool value() { return parse_value(0); }
  std::size_t pos() const { return pos_; }
  Fault fault() const { return fault_after(s_, error_pos_, message_); }

 private:
  bool error(std::string_view what) {
    message_ = std::string(what);
    error_pos_ = pos_;
    return false;
  }

  void push() { doc_.tape_.push(static_cast<std::uint32_t>(pos_)); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ >= s_.size()) return error("EOF while parsing a value");
      if (s_[pos_++] != expected) return error("expected ident");
    }
    return true;
  }

  bool parse_value(std::size_t depth) {
    skip_ws();
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    const char c = s_[pos_];
    switch (c) {
      case 'n':
        push();
        return literal("null");
      case 't':
        push();
        return literal("true");
      case 'f':
        push();
        return literal("false");
      case '"':
        push();
        ++pos_;
        return parse_string();
      case '[':
        return parse_array(depth);
      case '{':
        return parse_object(depth);
      default:
        if (c == '-' || is_digit(c)) {
          push();
          return parse_number();
        }
        ++pos_;
        return error("expected value");
    }
  }

  // Opens a container at the bracket: its two slots, the second filled in by close().
  bool enter(std::size_t depth, std::uint32_t& at) {
    at = doc_.tape_.size();
    push();
    doc_.tape_.push(0);
    ++pos_;
    if (depth + 1 > max_depth_) return error("recursion limit exceeded");
    return true;
  }

  bool close(std::uint32_t at) {
    doc_.tape_.set(at + 1, doc_.tape_.size());
    return true;
  }

  bool parse_array(std::size_t depth) {
    std::uint32_t at = 0;
    if (!enter(depth, at)) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return close(at);
    }
    for (;;) {
      if (!parse_value(depth + 1)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing a list");
      const char c = s_[pos_++];
      if (c == ']') return close(at);
      if (c != ',') return error("expected `,` or `]`");
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return error("trailing comma");
      }
    }
  }

  bool parse_object(std::size_t depth) {
    std::uint32_t at = 0;
    if (!enter(depth, at)) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return close(at);
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] != '"') {
        const bool closing = s_[pos_] == '}';
        ++pos_;
        return error(closing ? "trailing comma" : "key must be a string");
      }
      push();
      ++pos_;
      if (!parse_string()) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] != ':') {
        ++pos_;
        return error("expected `:`");
      }
      ++pos_;
      if (!parse_value(depth + 1)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      const char c = s_[pos_++];
      if (c == '}') return close(at);
      if (c != ',') return error("expected `,` or `}`");
    }
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      const char c = s_[pos_++];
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

  // After the opening quote; leaves the position after the closing quote. Nothing is decoded here.
  bool parse_string() {
    const std::size_t size = s_.size();
    for (;;) {
      while (pos_ < size) {
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      if (pos_ >= size) return error("EOF while parsing a string");
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) {
        ++pos_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (b >= 0x80) {
        // One UTF-8 sequence, checked whole.
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const std::string_view seq = s_.substr(pos_, len);
        if (seq.size() != len || !text::utf8_valid(seq)) {
          ++pos_;
          return error("invalid unicode code point");
        }
        pos_ += len;
        continue;
      }
      ++pos_;  // backslash
      if (pos_ >= size) return error("EOF while parsing a string");
      switch (s_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t c;
          if (!hex4(c)) return false;
          if (c >= 0xDC00 && c <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (c >= 0xD800 && c <= 0xDBFF) {
            if (pos_ + 1 >= size || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return error("unexpected end of hex escape");
            }
            pos_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
          }
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  std::size_t digits() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    return pos_ - start;
  }

  // A fraction or exponent without digits.
  bool bad_number_end() {
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    ++pos_;
    return error("invalid number");
  }

  // Checks the number's form and that it can be represented; the value is read again when asked for.
  bool parse_number() {
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && is_digit(s_[pos_])) {
        ++pos_;
        return error("invalid number");
      }
    } else if (digits() == 0) {
      ++pos_;
      return error("invalid number");
    }
    const std::size_t int_digits = pos_ - start - (negative ? 1 : 0);
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (digits() == 0) return bad_number_end();
    }
    bool negative_exponent = false;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
        negative_exponent = s_[pos_] == '-';
        ++pos_;
      }
      if (digits() == 0) return bad_number_end();
    }
    // Up to 18 digits always fit; longer integers beyond 64 bits are read as floating point numbers.
    if (!is_float && int_digits < 19) return true;
    const std::string_view lexeme = s_.substr(start, pos_ - start);
    if (!is_float && read_number(s_, start).kind == Node::Kind::integer) return true;
    double d = 0;
    const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      if (!negative_exponent) return error("number out of range");
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return error("number out of range");
    }
    return true;
  }

  Document& doc_;
  std::string_view s_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::string message_;
  std::size_t error_pos_ = 0;
};

namespace {

Document::Parsed run_parser(std::shared_ptr<Document> doc, std::size_t max_depth) {
  Document::Parsed out;
  // Slots hold 32-bit offsets; no path hands the reader anything near this size.
  if (doc->text().size() >= std::numeric_limits<std::uint32_t>::max()) {
    out.fault = Fault{"text too long", 1, 0};
    return out;
  }
  Parser parser(*doc, max_depth);
  if (!parser.value()) {
    out.fault = parser.fault();
    return out;
  }
  out.end = parser.pos();
  out.doc = std::move(doc);
  return out;
}

}  // namespace

Document::Parsed Document::parse(std::string owned, std::size_t max_depth, bool positions) {
  auto doc = std::make_shared<Document>();
  doc->owned_ = std::move(owned);
  doc->text_ = doc->owned_;
  doc->positions_ = positions;
  return run_parser(std::move(doc), max_depth);
}

Document::Parsed Document::parse_borrowed(std::string_view text, std::size_t max_depth) {
  auto doc = std::make_shared<Document>();
  doc->text_ = text;
  return run_parser(std::move(doc), max_depth);
}

std::optional<Fault> Document::trailing(std::string_view text, std::size_t end) {
  for (std::size_t p = end; p < text.size(); ++p) {
    const char c = text[p];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return fault_after(text, p + 1, "trailing characters");
  }
  return std::nullopt;
}

std::string_view Document::raw_string(std::uint32_t i) const {
  const std::size_t at = offset(i);
  return text_.substr(at + 1, string_end(text_, at) - at - 2);
}

bool Document::string_equals(std::uint32_t i, std::string_view key) const {
  const std::string_view raw = raw_string(i);
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  std::string decoded;
  decode_string(i, decoded);
  return decoded == key;
}

void Document::decode_string(std::uint32_t i, std::string& out) const {
  const std::string_view raw = raw_string(i);
  const std::size_t base = offset(i) + 1;
  out.reserve(out.size() + raw.size());
  std::size_t p = 0;
  while (p < raw.size()) {
    const std::size_t escape = raw.find('\\', p);
    if (escape == std::string_view::npos) {
      out.append(raw.substr(p));
      break;
    }
    out.append(raw.substr(p, escape - p));
    p = decode_escape(text_, base + escape, out) - base;
  }
}

Node::Kind Document::kind(std::uint32_t i) const {
  switch (lead(i)) {
    case 'n':
      return Node::Kind::null;
    case 't':
    case 'f':
      return Node::Kind::boolean;
    case '"':
      return Node::Kind::string;
    case '[':
      return Node::Kind::array;
    case '{':
      return Node::Kind::object;
    default:
      return read_number(text_, offset(i)).kind;
  }
}

std::size_t Document::value_end(std::uint32_t i) const {
  const std::size_t at = offset(i);
  switch (text_[at]) {
    case 'n':
    case 't':
      return at + 4;
    case 'f':
      return at + 5;
    case '"':
      return string_end(text_, at);
    case '[':
    case '{': {
      // The closing bracket follows the last child, past white space.
      const std::uint32_t end = children_end(i);
      std::uint32_t last = end;
      for (std::uint32_t k = first_child(i); k < end; k = after(k)) last = k;
      std::size_t p = last == end ? at + 1 : value_end(last);
      while (text_[p] != ']' && text_[p] != '}') ++p;
      return p + 1;
    }
    default:
      return number_end(text_, at);
  }
}

std::pair<std::size_t, std::size_t> Document::position(std::uint32_t i) const {
  if (!positions_) return {0, 0};
  const Fault at = fault_after(text_, value_end(i), {});
  return {at.line, at.column};
}

namespace {

// Writes a value as dump(to_json(node)) would, into anything with put(char) and put(string_view): a
// counter first, so that the text is allocated once at its size.
template <class Out>
class Writer {
 public:
  Writer(const Document& doc, Out& out) : doc_(doc), s_(doc.text()), out_(out) {}

  void value(std::uint32_t i) {
    const std::size_t at = doc_.offset(i);
    switch (s_[at]) {
      case 'n':
        out_.put("null");
        return;
      case 't':
        out_.put("true");
        return;
      case 'f':
        out_.put("false");
        return;
      case '"':
        string(at);
        return;
      case '[':
        array(i);
        return;
      case '{':
        object(i);
        return;
      default:
        number(at);
        return;
    }
  }

 private:
  void number(std::size_t at) {
    const Number n = read_number(s_, at);
    char buf[64];
    char* end = buf;
    if (n.kind == Node::Kind::floating) {
      // The general library's own shortest form, so that the text is the one it would write.
      end = nlohmann::detail::to_chars(buf, buf + sizeof buf, n.floating);
    } else if (n.negative) {
      end = std::to_chars(buf, buf + sizeof buf, n.integer).ptr;
    } else {
      end = std::to_chars(buf, buf + sizeof buf, n.uinteger).ptr;
    }
    out_.put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void escaped(unsigned char b) {
    switch (b) {
      case '"':
        out_.put("\\\"");
        return;
      case '\\':
        out_.put("\\\\");
        return;
      case '\b':
        out_.put("\\b");
        return;
      case '\t':
        out_.put("\\t");
        return;
      case '\n':
        out_.put("\\n");
        return;
      case '\f':
        out_.put("\\f");
        return;
      case '\r':
        out_.put("\\r");
        return;
      default:
        if (b < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          const char code[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
          out_.put(std::string_view(code, sizeof code));
        } else {
          out_.put(static_cast<char>(b));
        }
    }
  }

  // The raw text is checked UTF-8 without control characters, so only what escapes stood for needs
  // writing again.
  void string(std::size_t at) {
    out_.put('"');
    std::size_t p = at + 1;
    std::string decoded;
    for (;;) {
      std::size_t q = p;
      while (s_[q] != '"' && s_[q] != '\\') ++q;
      out_.put(s_.substr(p, q - p));
      if (s_[q] == '"') break;
      decoded.clear();
      p = decode_escape(s_, q, decoded);
      for (char c : decoded) escaped(static_cast<unsigned char>(c));
    }
    out_.put('"');
  }

  void array(std::uint32_t i) {
    out_.put('[');
    const std::uint32_t end = doc_.children_end(i);
    for (std::uint32_t k = doc_.first_child(i); k < end; k = doc_.after(k)) {
      if (k != doc_.first_child(i)) out_.put(',');
      value(k);
    }
    out_.put(']');
  }

  void object(std::uint32_t i) {
    out_.put('{');
    bool first = true;
    for (std::uint32_t key : doc_.sorted_keys(i)) {
      if (!first) out_.put(',');
      first = false;
      string(doc_.offset(key));
      out_.put(':');
      value(key + 1);
    }
    out_.put('}');
  }

  const Document& doc_;
  std::string_view s_;
  Out& out_;
};

struct Counter {
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view text) { size += text.size(); }
};

struct Appender {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void put(std::string_view more) { text.append(more); }
};

}  // namespace

std::string Document::dump(std::uint32_t i) const {
  Counter counter;
  Writer<Counter>(*this, counter).value(i);
  std::string text;
  text.reserve(counter.size);
  Appender appender{text};
  Writer<Appender>(*this, appender).value(i);
  return text;
}

Number Document::number(std::uint32_t i) const { return read_number(text_, offset(i)); }

// As a generic object holds its members: one slot index per key is all this costs.
std::vector<std::uint32_t> Document::sorted_keys(std::uint32_t i) const {
  std::vector<std::uint32_t> keys;
  const std::uint32_t end = children_end(i);
  for (std::uint32_t k = first_child(i); k < end; k = after(k + 1)) keys.push_back(k);
  std::sort(keys.begin(), keys.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int c = compare_strings(text_, offset(a), offset(b));
    return c != 0 ? c < 0 : a < b;
  });
  std::size_t kept = 0;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    if (n + 1 < keys.size() && compare_strings(text_, offset(keys[n]), offset(keys[n + 1])) == 0) continue;
    keys[kept++] = keys[n];
  }
  keys.resize(kept);
  return keys;
}

}  // namespace detail

Node::Kind Node::kind() const { return doc_ ? doc_->kind(index_) : Kind::null; }

bool Node::boolean() const { return doc_ && doc_->lead(index_) == 't'; }

bool Node::negative() const { return kind() == Kind::integer && doc_->number(index_).negative; }

std::int64_t Node::integer() const {
  if (kind() != Kind::integer) return 0;
  return doc_->number(index_).integer;
}

std::uint64_t Node::uinteger() const {
  if (kind() != Kind::integer) return 0;
  return doc_->number(index_).uinteger;
}

double Node::floating() const {
  if (kind() != Kind::floating) return 0;
  return doc_->number(index_).floating;
}

std::string Node::string() const {
  std::string out;
  if (doc_ && doc_->lead(index_) == '"') doc_->decode_string(index_, out);
  return out;
}

Node::Items Node::items() const { return Items(kind() == Kind::array ? *this : Node()); }

Node::Members Node::members() const { return Members(kind() == Kind::object ? *this : Node()); }

std::size_t Node::line() const { return doc_ ? doc_->position(index_).first : 0; }

std::size_t Node::column() const { return doc_ ? doc_->position(index_).second : 0; }

std::string Node::dump() const { return doc_ ? doc_->dump(index_) : "null"; }

std::optional<Node> Node::find(std::string_view key) const {
  if (kind() != Kind::object) return std::nullopt;
  std::optional<std::uint32_t> found;
  const std::uint32_t end = doc_->children_end(index_);
  for (std::uint32_t k = doc_->first_child(index_); k < end; k = doc_->after(k + 1)) {
    if (doc_->string_equals(k, key)) found = k + 1;
  }
  if (!found) return std::nullopt;
  return doc_->node(*found);
}

void Node::keys(const std::function<void(std::string_view)>& each) const {
  if (kind() != Kind::object) return;
  std::string key;
  for (std::uint32_t k : doc_->sorted_keys(index_)) {
    key.clear();
    doc_->decode_string(k, key);
    each(key);
  }
}

// An empty range has no document; begin and end then meet at slot 0.
template <class Value>
typename Node::Children<Value>::iterator Node::Children<Value>::begin() const {
  if (!parent_.doc_) return {};
  return iterator(parent_.doc_, parent_.doc_->first_child(parent_.index_));
}

template <class Value>
typename Node::Children<Value>::iterator Node::Children<Value>::end() const {
  if (!parent_.doc_) return {};
  return iterator(parent_.doc_, parent_.doc_->children_end(parent_.index_));
}

template <class Value>
std::size_t Node::Children<Value>::size() const {
  return static_cast<std::size_t>(std::distance(begin(), end()));
}

// A member takes two slots, its key's and its value's.
template <class Value>
Value Node::Children<Value>::iterator::operator*() const {
  if constexpr (std::is_same_v<Value, Member>) {
    Member member;
    doc_->decode_string(index_, member.first);
    member.second = doc_->node(index_ + 1);
    return member;
  } else {
    return doc_->node(index_);
  }
}

template <class Value>
typename Node::Children<Value>::iterator& Node::Children<Value>::iterator::operator++() {
  index_ = doc_->after(std::is_same_v<Value, Member> ? index_ + 1 : index_);
  return *this;
}

template class Node::Children<Node>;
template class Node::Children<Member>;
}  // namespace corvane::json
