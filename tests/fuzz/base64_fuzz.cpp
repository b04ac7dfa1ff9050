// Decoding never crashes, and whatever decodes re-encodes to the same text (the decoder is canonical).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = corvane::base64::decode(text);
  if (decoded && corvane::base64::encode(*decoded) != text) std::abort();
  return 0;
}
