// What a read text's slots answer: a value's kind, number, string, end and position, and an object's keys
// in the order a generic value holds them.
#include <algorithm>
#include <string>
#include <vector>

#include "core/document_text.hpp"
#include "core/record_detail.hpp"

namespace corvane::json::detail {

std::string_view Document::raw_string(std::uint32_t i) const {
  const std::size_t at = offset(i);
  // string_end is one past the closing quote, so the length end - at - 2 drops both quotes.
  // Escapes are left as written.
  return text_.substr(at + 1, string_end(text_, at) - at - 2);
}

bool Document::string_equals(std::uint32_t i, std::string_view key) const {
  const std::string_view raw = raw_string(i);
  // Without a backslash the raw bytes equal the decoded ones, so the decode and its allocation are
  // skipped.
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
    // decode_escape returns a text offset past the escape, and subtracting base maps it back into
    // raw's offsets.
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
      // Anything else is a number, and its integer or floating kind comes from reading it again.
      return read_number(text_, offset(i)).kind;
  }
}

std::size_t Document::value_end(std::uint32_t i) const {
  const std::size_t at = offset(i);
  switch (text_[at]) {
    case 'n':
    case 't':
      // "null" and "true" are four bytes long and "false" is five.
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
      // Only the slot range of the children is known, not the bracket's offset, so the scan starts
      // after the last child. An empty container scans from just past its opening bracket.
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
  // A generic view reports no position and gives 0, 0.
  if (generic()) return {0, 0};
  // The line and column are those of the byte just past the value's end.
  const Fault at = fault_after(text_, value_end(i), {});
  return {at.line, at.column};
}

Number Document::number(std::uint32_t i) const { return read_number(text_, offset(i)); }

// As a generic object holds its members: one slot index per key is all this costs.
std::vector<std::uint32_t> Document::sorted_keys(std::uint32_t i) const {
  std::vector<std::uint32_t> keys;
  const std::uint32_t end = children_end(i);
  // Slots alternate key and value, so after(k + 1) skips the value to reach the next key.
  for (std::uint32_t k = first_child(i); k < end; k = after(k + 1)) keys.push_back(k);
  std::sort(keys.begin(), keys.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int c = compare_strings(text_, offset(a), offset(b));
    // Ties are broken by slot index, which puts equal keys in text order. The pass below keeps
    // only the last of each run, so for keys at slots 3 and 9, slot 3 is dropped and 9 stays.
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

}  // namespace corvane::json::detail
