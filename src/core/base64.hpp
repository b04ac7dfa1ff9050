// Standard base64 (RFC 4648 alphabet, padded). The decoder is strict: canonical padding, no white
// space, no stray trailing bits.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::base64 {

std::string encode(std::string_view bytes);

// Error texts: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::string> decode(std::string_view text);

}  // namespace corvane::base64
