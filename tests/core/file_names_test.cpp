/*
 * Checks two name sanitisers. The ASCII rule turns each character outside its set into one
 * underscore, so the character count never changes, and a separate test says whether a name is
 * plain. The folder rule trims spaces and dots, replaces forbidden and control characters and
 * drops format characters.
 */
#include "core/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace corvane::file_names {
namespace {

TEST(FileNames, AsciiRule) {
  struct Case {
    std::string name;
    std::string sanitised;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"clip-01_final.mp4", "clip-01_final.mp4", true},
      {"장면 1.png", "___1.png", false},  // one "_" per Hangul syllable and for the space
      {"a/b", "a_b", false},
      {"a\\b", "a_b", false},
      {".", ".", false},
      {"..", "..", false},
      {"...", "...", false},
      {"", "", false},
      {".hidden", ".hidden", true},
      {"\xF0\x9F\x8E\xAC.gif", "_.gif", false},
      {std::string("a\0b", 3), "a_b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = sanitize_ascii_file_name(c.name);
    EXPECT_EQ(out, c.sanitised);
    // Equal character counts show that a multi-byte character becomes one underscore, not one per
    // byte.
    EXPECT_EQ(text::char_count(out), text::char_count(c.name));
    // ".", "..", "..." and "" come out unchanged yet are not plain names.
    EXPECT_EQ(is_plain_file_name(c.name), c.plain);
  }
}

TEST(FileNames, FolderNames) {
  struct Name {
    std::string in, out;
  } names[] = {
      {"My: \"film\"?", "My_ _film__"},
      {" ..a/b\\c.. ", "a_b_c"},
      {"\t\x7f", "__"},
      {"\xc2\x85x", "_x"},
      {"...", ""},
      {"세계 | 1", "세계 _ 1"},
      // Format characters go: U+202E would make the rest of the name read backwards, the others hide.
      {"cover\u202Egnp.exe", "covergnp.exe"},
      {"\u200Bfilm\uFEFF\u2066x\u2069", "filmx"},
      {"\u202E \u200D", ""},
      {"a\xF3\xA0\x80\x81"
       "b\u00AD",
       "ab"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.in);
    // Dots and spaces are trimmed from both ends, so "..." leaves an empty name.
    EXPECT_EQ(sanitize_folder_name(n.in), n.out);
  }
}

}  // namespace
}  // namespace corvane::file_names
