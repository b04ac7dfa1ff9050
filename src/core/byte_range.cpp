/*
 * Parses a single HTTP byte range against a resource size into an inclusive ByteRange, clamped to
 * the resource. It separates headers that are ignored from ranges that cannot be met.
 */
#include "core/byte_range.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace corvane {

ByteRangeResult parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return ByteRangeResult::none;
  header.remove_prefix(unit.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return ByteRangeResult::none;
  auto number = [](std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars alone accepts a prefix, so the end check rejects "5x". Parsing into an unsigned
    // value also refuses signs and anything past 64 bits.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  const std::string_view a = header.substr(0, dash);
  const std::string_view b = header.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!number(b, y)) return ByteRangeResult::none;
    if (y == 0 || size == 0) return ByteRangeResult::unsatisfiable;
    // With size 100, "bytes=-30" gives 70..99, and a longer suffix such as "-500" is clamped to
    // 0..99.
    range = {size - std::min(y, size), size - 1};
    return ByteRangeResult::ok;
  }
  if (!number(a, x)) return ByteRangeResult::none;
  if (b.empty()) {
    y = size == 0 ? 0 : size - 1;
  } else if (!number(b, y) || y < x) {
    return ByteRangeResult::none;
  }
  // This runs after the y < x test, so "bytes=200-100" gives none, not unsatisfiable.
  if (x >= size) return ByteRangeResult::unsatisfiable;
  range = {x, std::min(y, size - 1)};
  return ByteRangeResult::ok;
}

}  // namespace corvane
