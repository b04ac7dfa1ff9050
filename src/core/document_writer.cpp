// Writes a read value as the generic value it stands for would be written (dump(to_json(node))), without
// building that value.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/document_text.hpp"
#include "core/record_detail.hpp"

namespace corvane::json::detail {

namespace {

// A double as the general library writes it: its sign, the shortest digits that read back as the same
// double, plain notation for decimal exponents from -4 to 14 (whole values with ".0"), "1.5e+20" and
// "1e-05" beyond. Needs 25 bytes at most.
char* write_double(char* out, double value) {
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  // "d.ddde±x": the digits and the decimal exponent, laid out again below.
  char scientific[32];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  char digits[20];
  int count = 0;
  const char* p = scientific;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  // Where the decimal point falls after the first `point` digits.
  const int point = exponent + 1;
  constexpr int kPlainMin = -4;
  constexpr int kPlainMax = 15;
  if (count <= point && point <= kPlainMax) {
    std::memcpy(out, digits, static_cast<std::size_t>(count));
    std::memset(out + count, '0', static_cast<std::size_t>(point - count));
    out += point;
    std::memcpy(out, ".0", 2);
    return out + 2;
  }
  if (0 < point && point <= kPlainMax) {
    std::memcpy(out, digits, static_cast<std::size_t>(point));
    out += point;
    *out++ = '.';
    std::memcpy(out, digits + point, static_cast<std::size_t>(count - point));
    return out + (count - point);
  }
  if (kPlainMin < point && point <= 0) {
    std::memcpy(out, "0.", 2);
    out += 2;
    std::memset(out, '0', static_cast<std::size_t>(-point));
    out += -point;
    std::memcpy(out, digits, static_cast<std::size_t>(count));
    return out + count;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
    out += count - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  *out++ = static_cast<char>('0' + magnitude / 10 % 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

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
      end = write_double(buf, n.floating);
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

}  // namespace corvane::json::detail
