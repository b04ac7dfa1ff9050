// Unicode text helpers shared by every subsystem. Texts are UTF-8 in std::string; helpers that need
// valid UTF-8 say so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::text {

// Unicode White_Space: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. (U+FEFF, U+200B and U+180E are not white space.)
bool is_white_space(char32_t c);
// General category Cf (Unicode 15.1): invisible characters that steer how text around them is shown,
// such as U+202E, which makes the rest of a name read backwards, or U+200B and U+FEFF.
bool is_format_char(char32_t c);

bool utf8_valid(std::string_view s);
// Holds a NUL byte: such text cannot become a path, an argument or an environment entry.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
// Appends the code point `c` (a Unicode scalar value) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Trims Unicode white space at both ends (on code points; input must be valid UTF-8).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Empty or only white space.
bool is_blank(std::string_view s);
// Pieces between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);
// The first n scalar values.
std::string_view take_chars(std::string_view s, std::size_t n);

// ASCII letters lowered here, every other valid scalar value by `lower`; invalid bytes kept as they are.
// The full Unicode lower-casing (platform::to_lower_unicode) needs the C library's character tables.
std::string lower_with(std::string_view s, char32_t (*lower)(char32_t));
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// Invalid sequences become U+FFFD (the lossy decode used for HTTP heads and display paths).
std::string lossy_utf8(std::string_view bytes);

// Decodes valid UTF-8 into code points / UTF-16 units.
std::u32string to_utf32(std::string_view s);
std::u16string to_utf16(std::string_view s);
std::string from_utf32(std::u32string_view s);

// Debug forms used in log lines: "\"a\\\"b\"" with \\ \" \n \r \t \0 escaped and other control
// characters as \u{xx}; optional texts as None or Some("…").
std::string debug_quote(std::string_view s);
std::string debug_optional(const std::optional<std::string>& s);
template <class N>
requires std::is_integral_v<N> std::string debug_optional(const std::optional<N>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
}

// Shortest decimal form without exponent and without ".0" (1.0 -> "1", 1.05 -> "1.05").
std::string display_number(double value);

}  // namespace corvane::text
