// Unicode services that need the C library's character tables or the ICU library.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// Simple (one-to-one) Unicode lower-casing of every scalar value; invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view s);

// Full Unicode lower-casing without a language's tailoring: one letter may become several ("İ" gives
// "i" and a combining dot) and a final capital sigma becomes "ς". For valid UTF-8; other text comes
// back unchanged.
std::string to_lower_full(std::string_view s);

}  // namespace corvane::platform
