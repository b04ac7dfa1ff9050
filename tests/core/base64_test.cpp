/*
 * Checks the base64 codec four ways. Encoding must match known texts, and decoding must invert it
 * over every byte value. encode_append must build onto an existing string. Strict decoding must
 * reject malformed input with exact messages.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(Base64, EncodeAndRoundTrip) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"__segments_only__", "X19zZWdtZW50c19vbmx5X18="},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
      {"C:\\영상\\clip.mp4", "Qzpc7JiB7IOBXGNsaXAubXA0"},
  };
  // Every row is checked both ways, including empty input and non-ASCII bytes: encoding must match
  // the text, and decoding that encoding must give back the bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    const auto back = base64::decode(base64::encode(c.bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64::decode(base64::encode(all)).value(), all);
  // A stream is encoded piece by piece onto what it already holds.
  std::string stream = R"({"base64":")";
  // Each input is cut to a multiple of three bytes so no padding falls mid-stream: "f" and "fo"
  // add nothing, and "foobar" goes in whole. The final "fo" alone brings the trailing "=". The
  // text already in the stream is left in place ahead of the output.
  for (const auto& c : cases) base64::encode_append(stream, c.bytes.substr(0, c.bytes.size() / 3 * 3));
  base64::encode_append(stream, "fo");
  EXPECT_EQ(stream, R"({"base64":")" "Zm9vZm9vYmFyX19zZWdtZW50c19vbmx5+/8AQzpc7JiB7IOBXGNsaXAubXA0Zm8=");
}

TEST(Base64, StrictDecodeFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Decoding never skips characters: spaces, newlines, padding before the end and leftover bits in
  // the last symbol all fail. A bad symbol is reported as its byte value with its offset, so '*'
  // at offset 2 gives 42.
  const std::vector<Case> cases = {
      {"QU*B", "Invalid symbol 42, offset 2."},
      {"QUJD QUJD", "Invalid symbol 32, offset 4."},  // no white space
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding inside
      {"Zg=*", "Invalid symbol 42, offset 3."},
      {"QR==", "Invalid last symbol 82, offset 1."},  // stray bits after the one byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"QQ", "Invalid padding"},  // padding left off
      {"QQ=", "Invalid padding"},
      {"QUJD=", "Invalid padding"},
      {"QQ===", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDQ", "Invalid input length: 5"},
      {"Q===", "Invalid input length: 1"},
      // A preview answer line of 41 bytes: the marker and a one-byte payload.
      {std::string("CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_OK:A").substr(40), "Invalid input length: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = base64::decode(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace corvane
