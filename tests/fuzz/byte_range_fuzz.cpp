// The local-file protocol's Range header reader: the first eight bytes give the resource size, the rest
// is the header. A range it accepts always lies within the resource.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t resource = 0;
  std::memcpy(&resource, data, std::min<std::size_t>(size, sizeof resource));
  if (size >= sizeof resource) {
    data += sizeof resource;
    size -= sizeof resource;
  } else {
    size = 0;
  }
  std::string_view header(reinterpret_cast<const char*>(data), size);
  corvane::ByteRange range;
  if (corvane::parse_byte_range(header, resource, range) == corvane::ByteRangeResult::ok) {
    if (range.first > range.last || range.last >= resource) std::abort();
  }
  return 0;
}
