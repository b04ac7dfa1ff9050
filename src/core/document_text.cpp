/*
 * Reads pieces of JSON text in place, each from the whole text and the offset of its first byte,
 * trusting that the parser already accepted them. string_end and number_end find where a piece
 * stops. decode_escape turns one escape into UTF-8 bytes, which compare_strings reads through
 * DecodedBytes to order two strings without building either. read_number picks an integer or a
 * double for a number, and fault_after works out a line and column only when an error is reported.
 */
#include "core/document_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "core/text.hpp"

namespace corvane::json::detail {

namespace {

// Reads four hex digits starting at `at`, in either case, with no checks; for example "00e9" gives
// 0xE9.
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

// The decoded bytes of a string, one at a time, without building the string.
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
    // Holds the whole UTF-8 output of the escape, up to four bytes for a surrogate pair; its first
    // byte is returned now, so later calls resume at index 1.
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

}  // namespace

Fault fault_after(std::string_view text, std::size_t consumed, std::string message) {
  const std::string_view head = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const std::size_t newline = head.rfind('\n');
  const std::size_t column = newline == std::string_view::npos ? consumed : consumed - newline - 1;
  return {std::move(message), line, column};
}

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

std::size_t string_end(std::string_view s, std::size_t at) {
  std::size_t p = at + 1;
  for (;;) {
    const char c = s[p];
    if (c == '"') return p + 1;
    p += c == '\\' ? 2 : 1;
  }
}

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
    // The end marker -1 is below every byte, so a string that is a prefix of the other orders
    // first; bytes compare unsigned, as std::string compares them.
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

Number read_number(std::string_view s, std::size_t at) {
  const std::size_t end = number_end(s, at);
  const std::string_view lexeme = s.substr(at, end - at);
  const bool negative = lexeme.front() == '-';
  Number out;
  if (lexeme.find_first_of(".eE") == std::string_view::npos) {
    const std::string_view magnitude = lexeme.substr(negative ? 1 : 0);
    std::uint64_t u = 0;
    const auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
    // A magnitude too large for 64 bits fails here and falls through to the double read below.
    if (r.ec == std::errc()) {
      if (!negative) {
        out.uinteger = u;
        return out;
      }
      // Negative magnitudes up to 2^63 fit: for "-9223372036854775808", 0 - u wraps to the int64
      // minimum, and "-0" stays integer 0 marked negative.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.negative = true;
        out.integer = u == 0 ? 0 : static_cast<std::int64_t>(0 - u);
        return out;
      }
    }
  }
  double d = 0;
  const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  // A lexeme that from_chars cannot represent becomes a zero with the lexeme's sign.
  if (r.ec != std::errc()) d = negative ? -0.0 : 0.0;
  out.kind = Node::Kind::floating;
  out.floating = d;
  return out;
}

}  // namespace corvane::json::detail
