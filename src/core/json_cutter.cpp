#include "core/json_cutter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane::json {

namespace {

// The texts cut here are written by our own JSON writer from values read with a depth limit of 128; a
// text nested deeper than this is not one of them.
constexpr std::size_t kMaxDepth = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delimiter(char c) { return c == ',' || c == ']' || c == '}' || c == ':' || is_space(c); }

}  // namespace

TextCutter::TextCutter(std::string text, More more) : buf_(std::move(text)), more_(std::move(more)) {}

Error TextCutter::not_json() {
  malformed_ = true;
  return fail("the text is not JSON");
}

// The buffer holds `want` bytes from pos_ on, or everything the source had left.
Status TextCutter::fill(std::size_t want) {
  while (more_ && buf_.size() - pos_ < want) {
    // The text read so far is dropped once half the buffer is behind us: the copy stays linear.
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    auto more = more_(buf_);
    if (!more) return std::move(more).error();
    if (!*more) more_ = nullptr;
  }
  return {};
}

std::size_t TextCutter::skip_space(std::size_t from) const {
  while (from < buf_.size() && is_space(buf_[from])) ++from;
  return from;
}

// Where the value starting at `from` ends, when it ends within `budget` bytes of the buffer; nullopt when
// it is longer (or its text is cut short).
std::optional<std::size_t> TextCutter::value_end(std::size_t from, std::size_t budget) const {
  const std::size_t limit = budget >= buf_.size() - from ? buf_.size() : from + budget;
  std::size_t depth = 0;
  std::size_t i = from;
  while (i < limit) {
    const char c = buf_[i];
    if (c == '"') {
      for (++i;;) {
        if (i >= limit) return std::nullopt;
        const char d = buf_[i];
        i += d == '\\' ? 2 : 1;
        if (d == '"') break;
      }
      if (i > limit) return std::nullopt;
      if (depth == 0) return i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      ++i;
      if (--depth == 0) return i;
    } else if (depth == 0) {
      // A number or literal ends at a delimiter, or where the text ends.
      while (i < limit && !is_delimiter(buf_[i])) ++i;
      if (i < limit || (i == buf_.size() && !more_)) return i == from ? std::nullopt : std::optional(i);
      return std::nullopt;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The end of the value at pos_ + `offset`, however long (for keys and scalars, which are short in
// practice). Filling may move the text to the front of the buffer, so the answer is an index after it.
Result<std::size_t> TextCutter::complete_value_end(std::size_t offset) {
  for (std::size_t want = kBatchMax;; want *= 2) {
    if (auto filled = fill(offset + want); !filled) return std::move(filled).error();
    const std::size_t from = pos_ + offset;
    if (auto end = value_end(from, want)) return *end;
    if (buf_.size() - from < want) return not_json();
  }
}

TextCutter::Step TextCutter::step(std::string& out, Cut cut, std::size_t from, std::size_t to) {
  const bool batch = cut == Cut::array_batch || cut == Cut::member_batch;
  out.reserve(out.size() + to - from + 2);
  if (batch) out += cut == Cut::array_batch ? '[' : '{';
  out.append(buf_, from, to - from);
  if (batch) out += cut == Cut::array_batch ? ']' : '}';
  return Step{cut, at_end()};
}

Result<TextCutter::Step> TextCutter::next(std::string& out) {
  if (in_string_) return string_piece(out);
  if (auto filled = fill(kBatchMax + 2); !filled) return std::move(filled).error();
  pos_ = skip_space(pos_);
  if (pos_ >= buf_.size()) return not_json();
  if (stack_.empty()) {
    if (auto end = value_end(pos_, kBatchMax)) {
      const std::size_t from = pos_;
      pos_ = *end;
      return step(out, Cut::value, from, *end);
    }
    return open_large(out);
  }
  if (value_next_) {
    value_next_ = false;
    return open_large(out);
  }
  const char c = buf_[pos_];
  if (c == ']' || c == '}') {
    if ((c == ']') != (stack_.back() == Frame::array)) return not_json();
    ++pos_;
    stack_.pop_back();
    return step(out, Cut::close, pos_, pos_);
  }
  if (c == ',') pos_ = skip_space(pos_ + 1);
  return batch(out, stack_.back() == Frame::object);
}

// As many complete elements (or members) as fit in one piece, cut from the text as they are.
Result<TextCutter::Step> TextCutter::batch(std::string& out, bool members) {
  const std::size_t start = pos_;
  const std::size_t limit = start + kBatchMax;
  std::size_t end = start;
  for (std::size_t i = start; i < limit;) {
    std::size_t value = i;
    if (members) {
      const auto key = value_end(i, limit - i);
      if (!key || buf_[i] != '"') break;
      value = skip_space(*key);
      if (value >= buf_.size() || buf_[value] != ':') return not_json();
      value = skip_space(value + 1);
      if (value >= limit) break;
    }
    const auto value_stop = value_end(value, limit - value);
    if (!value_stop) break;
    end = *value_stop;
    const std::size_t after = skip_space(end);
    if (after >= buf_.size() || buf_[after] != ',') break;
    i = skip_space(after + 1);
  }
  if (end > start) {
    pos_ = end;
    return step(out, members ? Cut::member_batch : Cut::array_batch, start, end);
  }
  if (!members) return open_large(out);
  // The first member alone is too long: its key goes out, then its value is opened.
  if (buf_[start] != '"') return not_json();
  auto key = complete_value_end(0);
  if (!key) return std::move(key).error();
  const std::size_t key_from = pos_;
  const std::size_t key_to = *key;
  std::size_t value = skip_space(key_to);
  if (value >= buf_.size() || buf_[value] != ':') return not_json();
  value = skip_space(value + 1);
  Step cut = step(out, Cut::key, key_from, key_to);
  pos_ = value;
  value_next_ = true;
  return cut;
}

// A value too long for one piece: an array or object is opened, a string goes in fragments.
Result<TextCutter::Step> TextCutter::open_large(std::string& out) {
  if (pos_ >= buf_.size()) return not_json();
  const char c = buf_[pos_];
  if (c == '[' || c == '{') {
    if (stack_.size() >= kMaxDepth) return not_json();
    stack_.push_back(c == '[' ? Frame::array : Frame::object);
    ++pos_;
    return step(out, c == '[' ? Cut::open_array : Cut::open_object, pos_, pos_);
  }
  if (c == '"') {
    ++pos_;
    in_string_ = true;
    return string_piece(out);
  }
  auto end = complete_value_end(0);
  if (!end) return std::move(end).error();
  const std::size_t from = pos_;
  pos_ = *end;
  return step(out, Cut::value, from, *end);
}

// The next fragment of a long string, cut between characters and escapes.
Result<TextCutter::Step> TextCutter::string_piece(std::string& out) {
  if (auto filled = fill(kFragmentMax + 8); !filled) return std::move(filled).error();
  const std::size_t limit = std::min(buf_.size(), pos_ + kFragmentMax);
  std::size_t i = pos_;
  // Long strings (base64 above all) hold no escapes: the closing quote is found at memory speed, and the
  // cut only has to fall between characters.
  const char* start = buf_.data() + pos_;
  if (std::memchr(start, '\\', limit - pos_) == nullptr) {
    const auto* quote = static_cast<const char*>(std::memchr(start, '"', limit - pos_));
    if (quote != nullptr) {
      i = static_cast<std::size_t>(quote - buf_.data());
    } else {
      i = limit;
      while (i > pos_ && i < buf_.size() && (static_cast<unsigned char>(buf_[i]) & 0xC0) == 0x80) --i;
    }
  }
  while (i < limit) {
    const auto c = static_cast<unsigned char>(buf_[i]);
    if (c == '"') break;
    std::size_t n = 1;
    if (c == '\\') {
      n = i + 1 < buf_.size() && buf_[i + 1] == 'u' ? 6 : 2;
    } else if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    if (i + n > limit) break;
    i += n;
  }
  const bool closing = i < buf_.size() && buf_[i] == '"';
  if (!closing && (i == pos_ || i >= buf_.size())) return not_json();
  const std::size_t from = pos_;
  pos_ = closing ? i + 1 : i;
  if (closing) in_string_ = false;
  return step(out, closing ? Cut::last_fragment : Cut::fragment, from, i);
}

}  // namespace corvane::json
