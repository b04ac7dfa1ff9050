/*
 * Turns renderer error text into what the user is shown, and picks which raw texts go to the
 * diagnostic log. classify_render_error matches keywords and returns the storage message, the
 * generic message or the text itself. log_render_diagnostic writes a line only for texts that look
 * like faults, traces, web addresses or download trouble, and it cuts URL queries out of the text
 * first. Both redaction functions use redact_word: one rebuilds white space as single spaces, the
 * other copies the white space as it was.
 */
#include "render/messages.hpp"

#include <array>

#include "config/build_config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "platform/unicode.hpp"

namespace corvane::render {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  // Empty needles are skipped because every text contains the empty string, so an empty config
  // keyword would otherwise match everything.
  for (auto needle : needles) {
    if (!needle.empty() && contains(haystack, needle)) return true;
  }
  return false;
}

// A word holding a web address (either scheme, in any letter case, anywhere in the word: after a quote,
// a bracket or an escape too) with a "?" after the address's start keeps what comes before that "?"; the
// rest of the word, where a query's secrets would be, becomes "?[redacted]". Stopping the address at a
// quote or bracket instead would show whatever of the query follows one.
std::string redact_word(std::string_view word) {
  // Each start position is tried in turn, and the first one where a web address begins decides the
  // result. The '?' is searched from there, so a '?' earlier in the word does not count. If this
  // address has no '?' after it, the loop breaks, because any later address would also have no '?'
  // after it.
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::string_view rest = word.substr(i);
    if (!url::is_web_url_any_case(rest)) continue;
    std::size_t query = word.find('?', i);
    if (query == std::string_view::npos) break;
    return std::string(word.substr(0, query)) + "?[redacted]";
  }
  return std::string(word);
}

}  // namespace

std::optional<std::string> classify_render_error(const std::optional<std::string>& text) {
  // An absent text stays absent. A blank text is returned as it came, untrimmed, and gets no
  // message.
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim(*text);
  if (trimmed.empty()) return text;
  // Keyword matches use this lowered copy. The scheme and drive-path checks use the trimmed
  // original, so those checks are case-sensitive.
  const std::string lower = platform::to_lower_unicode(trimmed);
  const auto& config = config::build_config();

  // Storage is tested first, so a text that holds both a web address and a traceback gets the
  // storage message.
  const bool storage =
      contains(trimmed, "http://") || contains(trimmed, "https://") ||
      (!config.media_host_keyword.empty() && contains(lower, config.media_host_keyword)) ||
      contains(lower, "for url ") || contains(lower, "server error '") ||
      (contains(lower, "503") && (contains(lower, "service unavailable") || contains(lower, "server error")));
  if (storage) return std::string(kStorageMessage);

  // hosting_keyword may be empty; contains_any skips it.
  const std::array<std::string_view, 12> generic_words{
      "/api/",     "api url",   "api_base", config.hosting_keyword, "localhost",         "db에서",
      " database", "traceback", "file \"",  "exception:",           "all_sections_info", "job_updated_at"};
  // ":\\" catches drive paths such as `C:\`. More than 400 by text::char_count also falls back to
  // the generic message.
  if (contains_any(lower, generic_words) || contains(trimmed, ":\\") || text::char_count(trimmed) > 400) {
    return std::string(kGenericMessage);
  }
  return text;
}

void log_render_diagnostic(std::string_view source, std::string_view kind, std::string_view text) {
  // Text that is not valid UTF-8 is lowered in ASCII only, and its leading white space is kept in
  // `start`.
  const std::string lower = text::utf8_valid(text) ? platform::to_lower_unicode(text) : text::ascii_lower(text);
  const std::string_view start = text::utf8_valid(lower) ? text::trim_start(lower) : std::string_view(lower);
  const auto& config = config::build_config();
  const std::array<std::string_view, 12> words{"for url ",
                                               "server error",
                                               "service unavailable",
                                               "download failed",
                                               "failed to download",
                                               "asset",
                                               config.media_host_keyword,
                                               "traceback",
                                               "exception",
                                               "받아오지 못했습니다",
                                               "다운로드",
                                               "에셋"};

  // "CLIP_EDIT" and the web schemes are matched in the original text, so they are case-sensitive.
  const bool write = start.starts_with("file \"") || start.starts_with("raise ") || contains(lower, "error:") ||
                     contains(lower, "calledprocesserror") || contains(lower, "[shortform_render_diag]") ||
                     contains(text, "http://") || contains(text, "https://") || contains_any(lower, words) ||
                     contains(text, "CLIP_EDIT");
  if (!write) return;
  // The query redaction runs before the length cap, so a cut-off line never shows part of a query.
  logf("[Native][RenderDiagnostic][{}] type={} message={}", source, log_value(kind),
       log_value(redact_url_queries(text), LOG_TEXT_MAX_BYTES));
}

std::string redact_url_queries(std::string_view text) {
  std::string out;
  // Leading and trailing white space disappears, and an empty or all-blank text gives "".
  for (auto word : text::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(redact_word(word));
  }
  return out;
}

std::string redact_url_queries_in_place(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  for (auto word : text::split_white_space(text)) {
    // Each word's view points into `text`, and `rest` is the unread suffix of `text`, so `at` is
    // the white space before the word. For "a  b", after "a" has been read, rest is "  b" and at
    // is 2.
    const std::size_t at = static_cast<std::size_t>(word.data() - rest.data());
    out.append(rest.substr(0, at));
    out.append(redact_word(word));
    rest.remove_prefix(at + word.size());
  }
  // Appends the white space after the last word, or the whole text if it has no words.
  out.append(rest);
  return out;
}

}  // namespace corvane::render
