// The one range an HTTP Range header asks of a resource, as the local-file protocol serves it.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

enum class ByteRangeResult {
  none,           // no range, or one not understood: the whole resource is served
  ok,             // `range` holds it, within the resource
  unsatisfiable,  // a range that starts past the end (or any range of an empty resource)
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a resource of `size` bytes; a list of ranges, another
// unit, or numbers that are not plain decimal give none. The last byte is clamped to the resource.
ByteRangeResult parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range);

}  // namespace corvane
