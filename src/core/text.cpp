/*
 * UTF-8 text helpers built on one strict decoder, decode_at, which trimming, splitting, counting,
 * truncating, lowercasing, UTF-16/32 conversion and debug quoting all step through. Only
 * utf8_valid rejects bad input. The other functions either copy the bad bytes through or put
 * U+FFFD in their place, and they advance by the bad sequence's maximal-subpart length, so every
 * step moves at least one byte. trim_end walks backwards with previous_start, which decodes
 * forward again to confirm that it landed on a whole sequence.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace corvane::text {
namespace {

// One decode step's result: when ok is false, cp is U+FFFD and len is how many bytes to skip.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 1;  // bytes taken; for a bad sequence its maximal valid prefix (at least 1)
  bool ok = false;
};

// One scalar value at `i`. Bad sequences are reported with the length of their maximal subpart, so a
// lossy decode yields one U+FFFD per subpart as the Unicode standard recommends.
Decoded decode_at(std::string_view s, std::size_t i) {
  // Precondition: i < s.size(), since s[i] is read unchecked.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // The second-byte range is narrowed below to refuse overlong forms, surrogates (ED A0..BF) and
  // values above U+10FFFF (F4 90..).
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes each count as a one-byte bad sequence.
    return {0xFFFD, 1, false};
  }
  // Example E2 82 AC: cp starts at 0x2, becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC, and taken
  // is 3.
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A sequence cut off by the end reports the bytes seen so far: E2 82 at the end gives len 2.
    if (i + taken >= s.size()) return {0xFFFD, taken, false};
    const auto b = static_cast<unsigned char>(s[i + taken]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, taken, false};
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  return {cp, taken, true};
}

// Start of the scalar value that ends at `end` (exclusive), stepping over continuation bytes.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Precondition: end > 0. It steps back over at most three continuation bytes, because no
  // sequence is longer than four.
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  const Decoded d = decode_at(s, i);
  // Example "a\x82" with end 2: i backs up to 'a', which decodes with len 1, and 0 + 1 != 2, so
  // the stray 0x82 is returned alone at 1.
  if (d.ok && i + d.len == end) return i;
  return end - 1;  // not a whole sequence: treat the last byte alone
}

}  // namespace

// The input is not checked. from_utf32 replaces non-scalar values before it calls this.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_format_char(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // The ranges are in ascending order, so the first range that starts above c ends the search with
  // false.
  for (const auto& [first, last] : ranges) {
    if (c < first) return false;
    if (c <= last) return true;
  }
  return false;
}

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    // A bad byte stops the trim just as a non-space does.
    if (!d.ok || !is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = previous_start(s, end);
    const Decoded d = decode_at(s, start);
    // The start + len check refuses a position where previous_start fell back to a single byte
    // that does not decode on its own.
    if (!d.ok || start + d.len != end || !is_white_space(d.cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// This is true for an empty string as well.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Bad bytes count as non-space and stay inside a piece. An empty or all-space input gives an empty
// vector.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t piece_start = std::string_view::npos;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    const bool space = d.ok && is_white_space(d.cp);
    if (space) {
      if (piece_start != std::string_view::npos) {
        pieces.push_back(s.substr(piece_start, i - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = i;
    }
    i += d.len;
  }
  if (piece_start != std::string_view::npos) pieces.push_back(s.substr(piece_start));
  return pieces;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Each bad subpart counts as one character, which matches the number of U+FFFD that lossy_utf8
  // would write.
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // It never cuts inside a sequence. When n is larger than the count, the whole string is
  // returned.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode_at(s, i).len;
  return s.substr(0, i);
}

std::string lower_with(std::string_view s, char32_t (*lower)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    // Bad bytes are copied unchanged, so the output is exactly as valid as the input.
    if (!d.ok) {
      out.append(s.substr(i, d.len));
    } else if (d.cp < 0x80) {
      const char c = static_cast<char>(d.cp);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      append_utf8(out, lower(d.cp));
    }
    i += d.len;
  }
  return out;
}

// Bytes from 0x80 upward are left alone, so multi-byte sequences pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Writes one EF BF BD for each maximal subpart: E2 82 41 becomes the replacement followed by 'A'.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.ok) {
      out.append(bytes.substr(i, d.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += d.len;
  }
  return out;
}

std::u32string to_utf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    out.push_back(d.ok ? d.cp : U'\uFFFD');
    i += d.len;
  }
  return out;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    const char32_t c = d.ok ? d.cp : U'\uFFFD';
    // This is the surrogate-pair split. Example 0x1F600: v = 0xF600, which gives 0xD800 + 0x3D =
    // 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += d.len;
  }
  return out;
}

std::string from_utf32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    // Surrogate code units and values above 0x10FFFF become U+FFFD.
    const bool scalar = c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
    append_utf8(out, scalar ? c : U'\uFFFD');
  }
  return out;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    const char32_t c = d.ok ? d.cp : U'\uFFFD';
    i += d.len;
    // `continue` inside the switch goes on with the outer for loop, skipping the generic output
    // below.
    switch (c) {
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // The doubled braces are fmt's escape for literal braces around the hex digits.
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& s) {
  if (!s) return "None";
  return "Some(" + debug_quote(*s) + ")";
}

std::string display_number(double value) {
  // NaN and infinity are handled first so that they take these spellings, not to_chars's own.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in plain notation: 1e20 prints all 21 digits, as a person reads it.
  char buf[400];
  // Fixed format with no precision gives the shortest digits that read back to the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace corvane::text
