// The kept ranges: reading, the canonical form, the renderer's JSON text, and the source path check.
#include "clip_edit/segments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clip_edit/preview.hpp"
#include "clip_edit/sidecar.hpp"
#include "clip_edit/support.hpp"
#include "support/generic_node.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

std::vector<ClipSegment> ranges(std::initializer_list<std::pair<double, double>> list) {
  std::vector<ClipSegment> out;
  for (auto [start, end] : list) out.push_back({start, end});
  return out;
}

std::string show(const std::vector<ClipSegment>& segments) {
  std::string out;
  for (const auto& s : segments) out += fmt::format("[{},{}]", s.start, s.end);
  return out;
}

TEST(Segments, Normalise) {
  struct Case {
    std::vector<ClipSegment> in;
    std::string out;
  };
  const std::vector<Case> cases{
      {ranges({{5, 8}, {1, 3}, {1.0004, 3.0002}}), "[1,3][5,8]"},
      // Each range is compared with the last one kept, not with the one dropped before it.
      {ranges({{1, 3}, {1.0006, 3}, {1.0012, 3}}), "[1,3][1.0012,3]"},
      {ranges({{2, 5}, {2, 3}}), "[2,5][2,3]"},
      {ranges({{1, 3}, {1, 3.5}}), "[1,3][1,3.5]"},
      {ranges({{1, 5}, {3, 8}}), "[1,5][3,8]"},
      {ranges({{4, 4}, {6, 2}}), ""},
      {ranges({{-2, -1}, {0.0005, 0.001}, {0, 0.0015}}), "[-2,-1][0,0.0015]"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(show(normalize_clip_segments(c.in)), c.out);
  }
}

TEST(Segments, JsonTextKeepsKeyOrderAndWholeNumbersAsDoubles) {
  auto text = segment_json_text(normalize_clip_segments(ranges({{5, 8}, {1, 3}, {1.0004, 3.0002}})));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"([{"start":1.0,"end":3.0},{"start":5.0,"end":8.0}])");
  EXPECT_EQ(text->size(), 49u);
  EXPECT_EQ(*segment_json_text(ranges({{0, 0.1}, {-1.5, 1e20}})),
            R"([{"start":0.0,"end":0.1},{"start":-1.5,"end":1e+20}])");
  EXPECT_EQ(*segment_json_text({}), "[]");
  // A bound JSON cannot hold is an error, never a null the renderer would misread.
  EXPECT_FALSE(segment_json_text(ranges({{0, std::numeric_limits<double>::infinity()}})));
}

// Reading errors the dispatch table does not show already: what the page sees, wrapped by the reader.
TEST(Segments, ReadingErrorsNameWhatWasExpected) {
  struct Case {
    std::string segments;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases{
      {R"([[1,2],{"start":3,"end":4.5,"other":"x"}])", ""},
      {"5", "invalid type: integer `5`, expected a sequence"},
      {"[true]", "invalid type: boolean `true`, expected struct ClipSegment"},
      {R"([[1,"x"]])", "invalid type: string \"x\", expected f64"},
      {R"([{"start":1}])", "missing field `end`"},
      {R"([{}])", "missing field `start`"},
      // Members are read in key order, so with both wrong the message is about "end".
      {R"([{"start":"a","end":null}])", "invalid type: null, expected f64"},
      {R"([[1,2],[3]])", "invalid length 1, expected struct ClipSegment with 2 elements"},
      {"[[]]", "invalid length 0, expected struct ClipSegment with 2 elements"},
  };
  const auto entry = shell::command<&create_clip_edit_preview_video>("create_clip_edit_preview_video");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments);
    CommandPayload payload;
    payload.value = test_support::generic_node(Json::parse(R"({"path":"   ","segments":)" + c.segments + "}"));
    auto read = entry.read("create_clip_edit_preview_video", payload);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().message;
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message,
                "invalid args `segments` for command `create_clip_edit_preview_video`: " + c.error);
    }
  }
}

class SourcePath : public ClipEditTest {};

TEST_F(SourcePath, IsTrimmedAndMustNameSomething) {
  const fs::path file = temp_ / "clip one.mp4";
  write_file(file, "x");
  struct Case {
    std::string path;
    std::string answer;  // the trimmed path, or the error text
    bool ok;
  };
  const std::vector<Case> cases{
      {" \t" + file.string() + "\u3000\n", file.string(), true},
      {temp_.string(), temp_.string(), true},  // a folder passes
      {" \u00a0 ", "경로가 비어 있습니다.", false},
      {" " + (temp_ / "missing.mp4").string() + " ", "파일을 찾을 수 없습니다: " + (temp_ / "missing.mp4").string(),
       false},
      // The system would stop reading the name at the NUL and find the file before it.
      {file.string() + std::string("\0.txt", 5), "파일을 찾을 수 없습니다: " + file.string() + std::string("\0.txt", 5),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = check_clip_source_path(c.path);
    ASSERT_EQ(checked.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *checked : checked.error().message, c.answer);
  }
}

}  // namespace
}  // namespace corvane::clip_edit
