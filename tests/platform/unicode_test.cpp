#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(Unicode, LowerCasing) {
  EXPECT_EQ(to_lower_unicode("HeLLo ÀÉ ΣΑΣ Ж 한"), "hello àé σασ ж 한");
  EXPECT_EQ(to_lower_unicode("A\xff"
                             "B"),
            "a\xff"
            "b");
}

TEST(Unicode, FullLowerCasing) {
  // A dotted capital I grows into two code points; a capital sigma ending a word becomes the final form.
  EXPECT_EQ(to_lower_full("İSTANBUL ΟΔΟΣ.MP4"), "i\u0307stanbul οδοσ.mp4");
  EXPECT_EQ(to_lower_full("/ΟΔΟΣ/Σ ΑΣ"), "/οδος/σ ας");
  EXPECT_EQ(to_lower_full("A\xff"), "A\xff");
  EXPECT_EQ(to_lower_full(""), "");
}

}  // namespace
}  // namespace corvane::platform
