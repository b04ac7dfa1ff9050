#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

#include "core/text.hpp"
#include "platform/unicode.hpp"

namespace corvane::platform {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string to_lower_full(std::string_view s) {
  if (s.empty() || !text::utf8_valid(s) || s.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: the language-neutral mapping, whatever the user's locale.
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(s);
  const auto length = static_cast<int32_t>(s.size());
  // Lower-casing grows a text by at most a factor of 3/2 in UTF-8 (İ: 2 bytes to 3); one retry covers
  // anything the library still asks more for.
  std::string out(s.size() + s.size() / 2 + 4, '\0');
  for (int tries = 0; tries < 2; ++tries) {
    status = U_ZERO_ERROR;
    const int32_t needed =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(needed), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
  return std::string(s);
}

}  // namespace corvane::platform
