/*
 * Checks how requests become argument lists. A ProbeRequest gives a fixed ffprobe command line,
 * with -select_streams only when a stream is named and one -show_entries value that joins the
 * stream and format sections with a colon. Args puts every path behind a file: prefix and refuses
 * any argument that holds a NUL.
 */
#include "media/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/probe.hpp"

namespace corvane::media {
namespace {

using Strings = std::vector<std::string>;

// Each case compares the whole list, so both the order of the flags and the order of the entries
// inside show_entries count.
TEST(MediaArgs, ProbeRequestsGiveTheirExactCommandLines) {
  struct Case {
    const char* name;
    ProbeRequest request;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"frame rates of the first video stream",
       {"v:0", {StreamEntry::avg_frame_rate, StreamEntry::r_frame_rate}, {}},
       {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate,r_frame_rate", "-of",
        "default=nokey=1:noprint_wrappers=1", "file:/v/clip.mp4"}},
      {"the container's duration",
       {std::nullopt, {}, {FormatEntry::duration}},
       {"-v", "error", "-show_entries", "format=duration", "-of", "default=nokey=1:noprint_wrappers=1",
        "file:/v/clip.mp4"}},
      {"both sections",
       {"a:0", {StreamEntry::codec_type}, {FormatEntry::duration}},
       {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_type:format=duration", "-of",
        "default=nokey=1:noprint_wrappers=1", "file:/v/clip.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = probe_args(c.request, "/v/clip.mp4");
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(*args, c.expected);
  }
}

TEST(MediaArgs, PathsGoInAsFilesAndANulIsRefused) {
  // input() and file() add the file: prefix, so -report and concat:a|b.mp3 stay paths instead of
  // an option and a protocol, while add() passes its words through unchanged.
  auto args = Args{"-y"}.input("-report").add({"-vn", "-ab", "128k"}).file("concat:a|b.mp3").list();
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_EQ(*args, (Strings{"-y", "-i", "file:-report", "-vn", "-ab", "128k", "file:concat:a|b.mp3"}));

  const std::string with_nul("clip\0.mp4", 9);
  auto in_path = Args{"-y"}.input(with_nul).list();
  ASSERT_FALSE(in_path);
  // The count is over the built list: -y is argument 1, -i argument 2 and the prefixed path
  // argument 3.
  EXPECT_EQ(in_path.error().message, "argument 3 holds a NUL character");
  EXPECT_FALSE(Args{}.add(with_nul).list());
}

}  // namespace
}  // namespace corvane::media
