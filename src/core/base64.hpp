// Standard base64 (RFC 4648 alphabet, padded). The decoder is strict: canonical padding, no white
// space, no stray trailing bits.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::base64 {

std::string encode(std::string_view bytes);
// The same text appended to `out`: a stream encoded piece by piece into one buffer that it keeps
// needs no new memory per piece.
void encode_append(std::string& out, std::string_view bytes);

// Error texts: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::string> decode(std::string_view text);

}  // namespace corvane::base64
