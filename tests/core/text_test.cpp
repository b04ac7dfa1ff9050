/*
 * Checks the UTF-8 text helpers by table: trimming and splitting over a white-space set that goes
 * beyond ASCII, validity and counting of UTF-8 with replacement of bad bytes, conversion to UTF-16
 * and UTF-32, ASCII-only lowercasing, quoted debug forms, and number display.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::text {
namespace {

TEST(Text, TrimAndBlankOverTheWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  // The set includes the ASCII controls, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
  // U+202F, U+205F and U+3000. U+FEFF, U+200B and U+180E are not part of it and stay in place.
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000전각\u3000", "전각"},  // ideographic space
      {"\u0085x\u00A0", "x"},        // next line, no-break space
      {"\u1680\u2000\u200A x \u2028\u2029\u202F\u205F", "x"},
      {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},  // byte-order mark is not white space
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\u180Ex", "\u180Ex"},
      {"", ""},
      {" \u3000 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim(c.input), c.trimmed);
    // is_blank is true exactly when trimming leaves nothing.
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty());
  }
  EXPECT_EQ(trim_start("\u00A0a "), "a ");
  EXPECT_EQ(trim_end(" a\u3000"), " a");
}

TEST(Text, SplitOnRunsOfWhiteSpace) {
  const std::vector<std::string_view> expected = {"a", "bc", "가"};
  // Runs of mixed white space act as one separator, and leading or trailing runs yield no empty
  // pieces.
  EXPECT_EQ(split_white_space("\u3000 a\t\tbc\u00A0가 "), expected);
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Text, Utf8ValidityAndCounts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t chars;
    std::string lossy;
  };
  // char_count counts each replacement as one character, so it matches the length of the lossy
  // form. A valid two-byte prefix followed by "x" becomes one replacement and "x". A lead byte
  // that can never start a sequence, followed by a lone continuation byte, becomes two
  // replacements.
  const std::vector<Case> cases = {
      {"abc", true, 3, "abc"},
      {"한글", true, 2, "한글"},
      {"\xF0\x9F\x8E\xAC", true, 1, "\xF0\x9F\x8E\xAC"},
      {"a\xFF"
       "b",
       false, 3, "a\uFFFDb"},
      {"\xC3", false, 1, "\uFFFD"},                      // truncated two-byte sequence
      {"\xED\xA0\x80", false, 3, "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", false, 2, "\uFFFD\uFFFD"},            // overlong
      {"\xE2\x82"
       "x",
       false, 2, "\uFFFDx"},  // one replacement for the maximal subpart
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_valid(c.bytes), c.valid);
    EXPECT_EQ(char_count(c.bytes), c.chars);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
  // take_chars counts code points, not bytes, and a count past the end returns the whole string.
  EXPECT_EQ(take_chars("가나다", 2), "가나");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  // A four-byte sequence becomes two UTF-16 code units, and the UTF-32 round trip gives back the
  // same bytes.
  EXPECT_EQ(to_utf16("a\xF0\x9F\x8E\xAC"), (std::u16string{u'a', 0xD83C, 0xDFAC}));
  EXPECT_EQ(from_utf32(to_utf32("x한\xF0\x9F\x8E\xAC")), "x한\xF0\x9F\x8E\xAC");
}

TEST(Text, LowerCasing) {
  // Only ASCII letters change, so À is kept and "ÀB" does not equal "àb" ignoring case.
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
  EXPECT_TRUE(ascii_iequals("HTTPS://", "https://"));
  EXPECT_FALSE(ascii_iequals("ÀB", "àb"));
}

TEST(Text, DebugForms) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("n\0x", 3), "\"n\\0x\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"렌더링 실패 ✅", "\"렌더링 실패 ✅\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(debug_quote(c.input), c.quoted);
  }
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("x\"y")), "Some(\"x\\\"y\")");
}

TEST(Text, DisplayNumbers) {
  struct Case {
    double value;
    std::string text;
  };
  // Whole values drop ".0". Others show the shortest digits that round-trip, as 0.1 + 0.2 shows.
  // Exponent notation is never used, so 1e20 and 1e-7 are written out in full.
  const std::vector<Case> cases = {
      {1.0, "1"},
      {1.05, "1.05"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {0.0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_number(c.value), c.text);
  }
}

}  // namespace
}  // namespace corvane::text
