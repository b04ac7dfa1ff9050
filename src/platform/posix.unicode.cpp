/*
 * Lower-cases UTF-8 text one code point at a time, using a C.UTF-8 character locale built once on
 * first use. When that locale cannot be made, every character passes through unchanged.
 */
#include <locale.h>
#include <wctype.h>

#include "core/text.hpp"
#include "platform/unicode.hpp"

namespace corvane::platform {
namespace {

locale_t utf8_c_locale() {
  // Built once and never freed; the process locale is never touched.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Some systems know this locale only under the "C.utf8" spelling. If neither name works, the
    // null locale is cached for good.
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t lower_one(char32_t c) {
  const locale_t loc = utf8_c_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string to_lower_unicode(std::string_view s) { return text::lower_with(s, lower_one); }

}  // namespace corvane::platform
