// The parser: checks a JSON text and fills its document's slots in one pass.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "core/document_text.hpp"
#include "core/record_detail.hpp"
#include "core/text.hpp"

namespace corvane::json::detail {

// The first block starts at 64 slots and doubles, being copied each time, until it reaches kBlock.
// After that each new block is a fresh kBlock, so slots already written never move again. free_
// becomes the new capacity minus the old, for example 64 after growing from 64 to 128. Blocks are
// left uninitialized, since every slot is written before it is read.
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
  // s_ is a view of the document's own text, so every offset pushed is an offset into doc.text_.
  Parser(Document& doc, std::size_t max_depth) : doc_(doc), s_(doc.text_), max_depth_(max_depth) {}

  bool value() { return parse_value(0); }
  std::size_t pos() const { return pos_; }
  // Line and column are worked out only here, from the byte offset stored by error().
  Fault fault() const { return fault_after(s_, error_pos_, message_); }

 private:
  // error() always returns false, so callers can write return error(...). It records pos_ as it
  // stands, which most callers have already moved past the offending byte.
  bool error(std::string_view what) {
    message_ = std::string(what);
    error_pos_ = pos_;
    return false;
  }

  // A slot holds the byte offset of a value's first character. It fits in 32 bits because
  // run_parser refuses longer texts.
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
      // pos_ advances even on a mismatch, so the fault lands just past the wrong byte. A "nul" cut
      // off at the end of the text gives the EOF message instead.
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
        // Steps over the opening quote, which parse_string expects to be behind it.
        ++pos_;
        return parse_string();
      // Containers push their own two slots in enter().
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
    // Slot at holds the bracket's offset. Slot at + 1 is a placeholder that close() overwrites
    // with the slot count at the container's end, which marks where its descendants' slots stop.
    at = doc_.tape_.size();
    push();
    doc_.tape_.push(0);
    ++pos_;
    // The slots are pushed before the depth check, but a failed parse returns no document, so they
    // are never read. With max_depth 1, "[]" passes (0 + 1 > 1 is false) while "[[]]" fails at the
    // inner bracket.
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
      // For an empty container, slot at + 1 holds at + 2, the slot right after its own two.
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
      // A ] right after a comma is reported as a trailing comma, not as a missing value.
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
        // The empty object was handled above, so a } here can only follow a comma.
        const bool closing = s_[pos_] == '}';
        ++pos_;
        return error(closing ? "trailing comma" : "key must be a string");
      }
      // Each key gets its own slot, so an object's slots alternate key and value.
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

  // Reads exactly four hex digits of either case, most significant first.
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
        // A fast scan over plain printable ASCII. It stops at a quote, a backslash, a control byte
        // or any byte of a multibyte sequence.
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
          // A low surrogate with no high one before it is refused.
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
    // A leading zero may not be followed by another digit, so "01" and "-01" fail.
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
    // The sign is not counted, so "-123" has 3 integer digits.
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
    // A long integer that read_number still classes as an integer is accepted as is. Anything else
    // must at least parse as a finite double.
    if (!is_float && read_number(s_, start).kind == Node::Kind::integer) return true;
    double d = 0;
    const auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    // Only an overflowing value such as 1e400 is refused. An underflow such as 1e-400 is out of
    // range but allowed through.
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
  // pos_ is the current byte offset into s_. error_pos_ keeps the offset at the first fault.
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
  // end is where the value stopped. Text after it is not checked here but by trailing().
  out.end = parser.pos();
  out.doc = std::move(doc);
  return out;
}

}  // namespace

// text_ views owned_ inside the heap-held Document, which is never moved, so the view stays valid
// for the document's lifetime.
Document::Parsed Document::parse(std::string owned, std::size_t max_depth, View view) {
  auto doc = std::make_shared<Document>();
  doc->owned_ = std::move(owned);
  doc->text_ = doc->owned_;
  doc->view_ = view;
  return run_parser(std::move(doc), max_depth);
}

// Nothing is copied, so the caller's text must outlive the document and every node read from it.
Document::Parsed Document::parse_borrowed(std::string_view text, std::size_t max_depth, View view) {
  auto doc = std::make_shared<Document>();
  doc->text_ = text;
  doc->view_ = view;
  return run_parser(std::move(doc), max_depth);
}

// Anything other than JSON white space after end is a fault placed just past that byte. For
// example, "1 x" with end 1 faults after the x.
std::optional<Fault> Document::trailing(std::string_view text, std::size_t end) {
  for (std::size_t p = end; p < text.size(); ++p) {
    const char c = text[p];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return fault_after(text, p + 1, "trailing characters");
  }
  return std::nullopt;
}

}  // namespace corvane::json::detail
