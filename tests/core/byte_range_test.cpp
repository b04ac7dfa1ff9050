/*
 * Checks parse_byte_range against HTTP Range headers and a file size. Each call yields ok with an
 * inclusive first/last pair, unsatisfiable, or none for a header it does not honour.
 */
#include "core/byte_range.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ByteRange, Header) {
  // none covers anything outside a single well-formed bytes range: several ranges, a reversed one,
  // a sign, a space, a value past 64 bits, another unit, or no header.
  struct Case {
    const char* header;
    std::uint64_t size;
    ByteRangeResult result;
    ByteRange range;
  } cases[] = {
      {"bytes=0-99", 1000, ByteRangeResult::ok, {0, 99}},
      {"bytes=900-", 1000, ByteRangeResult::ok, {900, 999}},
      {"bytes=-100", 1000, ByteRangeResult::ok, {900, 999}},
      {"bytes=-5000", 1000, ByteRangeResult::ok, {0, 999}},
      {"bytes=990-5000", 1000, ByteRangeResult::ok, {990, 999}},
      {"bytes=1000-", 1000, ByteRangeResult::unsatisfiable, {}},
      {"bytes=-0", 1000, ByteRangeResult::unsatisfiable, {}},
      {"bytes=0-", 0, ByteRangeResult::unsatisfiable, {}},
      {"bytes=0-1,5-6", 1000, ByteRangeResult::none, {}},
      {"bytes=5-4", 1000, ByteRangeResult::none, {}},
      {"bytes=+1-2", 1000, ByteRangeResult::none, {}},
      {"bytes= 1-2", 1000, ByteRangeResult::none, {}},
      {"bytes=18446744073709551616-", 1000, ByteRangeResult::none, {}},
      {"items=0-1", 1000, ByteRangeResult::none, {}},
      {"", 1000, ByteRangeResult::none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRange range;
    EXPECT_EQ(parse_byte_range(c.header, c.size, range), c.result);
    // Only ok rows carry a range to compare. For example, "bytes=-100" on 1000 bytes means the
    // last 100, 900 to 999, and an end past the file is clamped to 999.
    if (c.result == ByteRangeResult::ok) {
      EXPECT_EQ(range.first, c.range.first);
      EXPECT_EQ(range.last, c.range.last);
    }
  }
}

}  // namespace
}  // namespace corvane
