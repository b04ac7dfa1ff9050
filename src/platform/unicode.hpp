// Unicode services that need the C library's character tables.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// Simple (one-to-one) Unicode lower-casing of every scalar value; invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view s);

}  // namespace corvane::platform
