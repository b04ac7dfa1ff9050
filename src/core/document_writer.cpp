// Writes a read value as the generic value it stands for would be written (dump(to_json(node))), without
// building that value.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace

// Writes a value as dump(to_json(node)) would, into anything with put(char) and put(string_view), a piece
// at a time when asked: a text too large to write whole is written as it is taken.
template <class Out>
class TextWriter {
 public:
  TextWriter(const Document& doc, std::uint32_t root) : doc_(doc), s_(doc.text()), value_(root) {}

  // Writes on until `out` took `budget` bytes more (a few more where a number or an escape ends) or the
  // value is written whole; whether any of it is left.
  bool write(Out& out, std::size_t budget) {
    out_ = &out;
    written_ = 0;
    while (written_ < budget) {
      if (string_ != kNoString) {
        string_piece(budget);
        if (string_ == kNoString && key_value_ != kNone) {
          put(':');
          value_ = std::exchange(key_value_, kNone);
        }
      } else if (value_ != kNone) {
        open(std::exchange(value_, kNone));
      } else if (stack_.empty()) {
        return false;
      } else {
        next_child(stack_.back());
      }
    }
    return string_ != kNoString || value_ != kNone || !stack_.empty();
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::size_t kNoString = SIZE_MAX;

  // An open array (its next child's slot) or object (its keys in the order written, and the next one).
  struct Frame {
    std::uint32_t at = 0;
    bool object = false;
    std::uint32_t next = 0;
    std::vector<std::uint32_t> keys;
  };

  void put(char c) {
    out_->put(c);
    ++written_;
  }
  void put(std::string_view text) {
    out_->put(text);
    written_ += text.size();
  }

  void open(std::uint32_t i) {
    const std::size_t at = doc_.offset(i);
    switch (s_[at]) {
      case 'n':
        put("null");
        return;
      case 't':
        put("true");
        return;
      case 'f':
        put("false");
        return;
      case '"':
        put('"');
        string_ = at + 1;
        return;
      case '[':
        put('[');
        stack_.push_back({i, false, doc_.first_child(i), {}});
        return;
      case '{':
        put('{');
        stack_.push_back({i, true, 0, doc_.sorted_keys(i)});
        return;
      default:
        number(at);
        return;
    }
  }

  void next_child(Frame& frame) {
    if (frame.object) {
      if (frame.next == frame.keys.size()) {
        put('}');
        stack_.pop_back();
        return;
      }
      if (frame.next > 0) put(',');
      const std::uint32_t key = frame.keys[frame.next++];
      put('"');
      string_ = doc_.offset(key) + 1;
      key_value_ = key + 1;
      return;
    }
    if (frame.next == doc_.children_end(frame.at)) {
      put(']');
      stack_.pop_back();
      return;
    }
    if (frame.next != doc_.first_child(frame.at)) put(',');
    value_ = frame.next;
    frame.next = doc_.after(frame.next);
  }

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
    put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void escaped(unsigned char b) {
    switch (b) {
      case '"':
        put("\\\"");
        return;
      case '\\':
        put("\\\\");
        return;
      case '\b':
        put("\\b");
        return;
      case '\t':
        put("\\t");
        return;
      case '\n':
        put("\\n");
        return;
      case '\f':
        put("\\f");
        return;
      case '\r':
        put("\\r");
        return;
      default:
        if (b < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          const char code[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
          put(std::string_view(code, sizeof code));
        } else {
          put(static_cast<char>(b));
        }
    }
  }

  // The rest of the string whose next byte is at string_, as far as the budget goes. The raw text is
  // checked UTF-8 without control characters, so only what escapes stood for needs writing again; a piece
  // may end inside a character, as the text is taken whole in the end.
  void string_piece(std::size_t budget) {
    std::size_t p = string_;
    for (;;) {
      const std::size_t room = written_ < budget ? budget - written_ : 0;
      std::size_t q = p;
      while (q - p < room && s_[q] != '"' && s_[q] != '\\') ++q;
      put(s_.substr(p, q - p));
      p = q;
      if (s_[p] == '"') {
        put('"');
        string_ = kNoString;
        return;
      }
      if (s_[p] == '\\') {
        decoded_.clear();
        p = decode_escape(s_, p, decoded_);
        for (char c : decoded_) escaped(static_cast<unsigned char>(c));
      }
      if (written_ >= budget) {
        string_ = p;
        return;
      }
    }
  }

  const Document& doc_;
  std::string_view s_;
  Out* out_ = nullptr;
  std::size_t written_ = 0;
  std::vector<Frame> stack_;
  std::uint32_t value_ = kNone;      // a value to write next
  std::size_t string_ = kNoString;   // in a string: its next byte in the text
  std::uint32_t key_value_ = kNone;  // the string is a key: its value, after a ':'
  std::string decoded_;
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

std::string Document::dump(std::uint32_t i) const {
  Counter counter;
  TextWriter<Counter>(*this, i).write(counter, SIZE_MAX);
  std::string text;
  text.reserve(counter.size);
  Appender appender{text};
  TextWriter<Appender>(*this, i).write(appender, SIZE_MAX);
  return text;
}

std::size_t Document::held_bytes() const { return text_.size() + std::size_t{tape_.size()} * sizeof(std::uint32_t); }

}  // namespace corvane::json::detail

namespace corvane::json {

// The writer reads the document the state keeps alive.
struct NodeWriter::State {
  State(std::shared_ptr<const detail::Document> d, std::uint32_t root) : doc(std::move(d)), writer(*doc, root) {}
  std::shared_ptr<const detail::Document> doc;
  detail::TextWriter<detail::Appender> writer;
};

NodeWriter::NodeWriter(const Node& node) {
  if (const detail::Document* doc = detail::NodeAccess::doc(node)) {
    state_ = std::make_unique<State>(doc->shared_from_this(), detail::NodeAccess::index(node));
  }
}
NodeWriter::NodeWriter(NodeWriter&&) noexcept = default;
NodeWriter& NodeWriter::operator=(NodeWriter&&) noexcept = default;
NodeWriter::~NodeWriter() = default;

bool NodeWriter::write(std::string& out, std::size_t at_least) {
  if (!state_) {
    if (done_) return false;
    done_ = true;
    out += "null";
    return false;
  }
  detail::Appender appender{out};
  return state_->writer.write(appender, at_least);
}

}  // namespace corvane::json
