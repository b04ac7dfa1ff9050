#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(Unicode, LowerCasing) {
  EXPECT_EQ(to_lower_unicode("HeLLo ÀÉ ΣΑΣ Ж 한"), "hello àé σασ ж 한");
  EXPECT_EQ(to_lower_unicode("A\xff" "B"), "a\xff" "b");
}

}  // namespace
}  // namespace corvane::platform
