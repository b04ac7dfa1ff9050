// The user messages for renderer failures, the diagnostic lines and the redaction of web addresses.
#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "render/messages.hpp"
#include "support.hpp"

namespace corvane::render {
namespace {

using testing::LogCapture;

TEST(ClassifyRenderErrorTest, Table) {
  const std::string storage(kStorageMessage);
  const std::string generic(kGenericMessage);
  // Both keywords are read from the build config, so the table follows whatever values the build
  // sets instead of fixing host names in the test.
  const std::string media_host(config::build_config().media_host_keyword);
  const std::string hosting(config::build_config().hosting_keyword);
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", "   "},
      {"", ""},
      {"  short fault ", "  short fault "},
      {"HTTP://EXAMPLE/X", "HTTP://EXAMPLE/X"},
      {"fetch https://cdn.test/a.png failed", storage},
      {"see http://x", storage},
      {"asset on " + media_host + " missing", storage},
      {"HTTP Error 404 for url x", storage},
      {"Server Error 'boom'", storage},
      {"503 Service Unavailable", storage},
      {"503 Server Error", storage},
      {"error 503", "error 503"},
      {"Internal Server Error", "Internal Server Error"},
      {"Traceback at https://x/y", storage},
      {"Traceback (most recent call last):", generic},
      {"call /api/jobs failed", generic},
      {"bad API URL", generic},
      {"API_BASE missing", generic},
      {"refused by localhost", generic},
      {"host " + hosting + " refused", generic},
      {"DB에서 찾을 수 없음", generic},
      {"no Database row", generic},
      {"database row", "database row"},
      {"File \"x.py\"", generic},
      {"ValueError Exception: boom", generic},
      {"all_sections_info empty", generic},
      {"job_updated_at stale", generic},
      {"C:\\renders\\a.mp4 missing", generic},
      {std::string(400, 'a'), std::string(400, 'a')},
      {std::string(401, 'a'), generic},
      {"  " + std::string(400, 'a') + "  ", "  " + std::string(400, 'a') + "  "},
      {[] {
         // 400 copies of a three-byte UTF-8 syllable make 1200 bytes but 400 characters, and the
         // text is expected unchanged, so the 400 bound counts characters, not bytes.
         std::string s;
         for (int i = 0; i < 400; ++i) s += "가";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "가";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    // An absent input is traced as "<absent>" so the failing case can still be named.
    SCOPED_TRACE(c.in.value_or("<absent>"));
    EXPECT_EQ(classify_render_error(c.in), c.out);
  }
}

// Only texts that look like faults produce a line. Mixed-case "ValueERROR" and upper-case
// "CLIP_EDIT" count, but "clip_edit" and plain progress text do not. Leading blanks are trimmed,
// double quotes are escaped as \", and tab, newline and CR runs collapse to one space.
TEST(RenderDiagnosticTest, WrittenOnlyForFaultLikeTextsWithQueriesRedacted) {
  const std::string media_host(config::build_config().media_host_keyword);
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  // The message as it reads inside the line's quotes.
  const Case cases[] = {
      {"   raise ValueError('x')", "raise ValueError('x')"},
      {"File \"a.py\", line 3", R"(File \"a.py\", line 3)"},
      {"ValueERROR: bad", "ValueERROR: bad"},
      {"CalledProcessError x", "CalledProcessError x"},
      {"[SHORTFORM_RENDER_DIAG] a", "[SHORTFORM_RENDER_DIAG] a"},
      {"CLIP_EDIT step", "CLIP_EDIT step"},
      {"clip_edit step", std::nullopt},
      {"plain progress", std::nullopt},
      {"에셋 로드", "에셋 로드"},
      {"from " + media_host, "from " + media_host},
      {"get\thttps://a.test/p?sig=1&x=2\n now", "get https://a.test/p?[redacted] now"},
      {"download failed: url=\"HTTPS://A.test/p?token=s\" done",
       R"(download failed: url=\"HTTPS://A.test/p?[redacted] done)"},
      // A renderer line cannot clear the screen or forge a line of ours.
      {"Error: x\x1b[2J\r[Native] ✅ Final result event emitted",
       R"(Error: x\u{1b}[2J [Native] ✅ Final result event emitted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture per case means each case's lines are checked on their own.
    LogCapture log;
    // "s" becomes the bracketed tag and "k" becomes the type field of the expected line.
    log_render_diagnostic("s", "k", c.text);
    if (c.line) {
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"[Native][RenderDiagnostic][s] type=\"k\" message=\"" + *c.line + "\""});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(RedactUrlQueriesTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"  a \t b\n", "a b"},
      {"https://h/p", "https://h/p"},
      {"https://h/p?a=1?b=2", "https://h/p?[redacted]"},
      {"http://h/?", "http://h/?[redacted]"},
      {"HTTPS://H/p?key=secret", "HTTPS://H/p?[redacted]"},
      {"Https://h/p?key=secret", "Https://h/p?[redacted]"},
      // A hit drops the rest of the word: whatever follows a bracket, quote or backslash may still be query.
      {"https://h/p?token=abc(def)ghi", "https://h/p?[redacted]"},
      {"(\"https://h/p?s=1\")", "(\"https://h/p?[redacted]"},
      {"[https://h/p?k=v]tail", "[https://h/p?[redacted]"},
      {"'http://h/a?x',http://h/b?y", "'http://h/a?[redacted]"},
      {"{\\\"u\\\":\\\"https://h/p?s=1\\\"}", "{\\\"u\\\":\\\"https://h/p?[redacted]"},
      {"https://h/p\\?token=x", "https://h/p\\?[redacted]"},
      {"\"https://h/p\"?after", "\"https://h/p\"?[redacted]"},
      {"a?b=1,https://h/p", "a?b=1,https://h/p"},
      {"ftp://h/p?x", "ftp://h/p?x"},
      {"what?", "what?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_url_queries(c.in), c.out);
  }
  // In place only the words change: the white space stays for a debug form to show.
  EXPECT_EQ(redact_url_queries_in_place(" a\n\thttps://h/p?k=1(x) b\n"), " a\n\thttps://h/p?[redacted] b\n");
  // Blank input comes back unchanged here, not trimmed to empty.
  EXPECT_EQ(redact_url_queries_in_place("  "), "  ");
}

}  // namespace
}  // namespace corvane::render
