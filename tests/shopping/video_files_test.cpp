// Reading a downloaded video back as base64, and whether one exists: sparse files at the size limit, a
// FIFO that must neither block nor be read.
#include "shopping/video_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "shopping/commands.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"

namespace corvane::shopping {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

// Wraps a bare path string in the argument record that both commands under test take.
VideoPathArgs at(const std::string& path) { return VideoPathArgs{path}; }

// The answer as the page gets it: the record read back from its text, or the error text.
Result<OrderedJson> read_back(const std::string& path) {
  // An error from the command itself and one from reading its streamed answer both come back
  // unchanged, so callers see the same error text the page would.
  auto answer = read_shopping_downloaded_video_file_for_gemini(at(path));
  if (!answer) return std::move(answer).error();
  auto text = shell::read_to_end(std::move(answer).value());
  if (!text) return std::move(text).error();
  return OrderedJson::parse(*text);
}

// Flattens either outcome into one string, "ok <mime_type> <file_name> <size>" or the bare error
// message, so each case below is checked with a single string comparison.
std::string read_outcome(const std::string& path) {
  auto got = read_back(path);
  return got ? "ok " + (*got)["mime_type"].get<std::string>() + " " + (*got)["file_name"].get<std::string>() + " " +
                   std::to_string((*got)["size"].get<std::uint64_t>())
             : got.error().message;
}

TEST(ShoppingVideoFiles, MediaTypeByExtension) {
  struct Case {
    std::string name;
    std::optional<std::string_view> type;
  } cases[] = {
      {"CLIP.MOV", "video/quicktime"}, {"clip.m4v", "video/mp4"},
      {"clip.Mp4", "video/mp4"},       {"clip.m\u212Av", "video/x-matroska"},
      {"clip.webm", "video/webm"},     {"a.b.mkv", "video/x-matroska"},
      {"..mp4", "video/mp4"},          {"clip.avi", std::nullopt},
      {"clip", std::nullopt},          {".mp4", std::nullopt},
      {"clip.", std::nullopt},         {"clip.mp4 ", std::nullopt},
  };
  // Extension matching ignores ASCII case ("CLIP.MOV", "clip.Mp4"), and a name whose letter before
  // "v" is U+212A is expected to count as mkv. A name that is only a dot and an extension (".mp4")
  // has no extension, while "..mp4" does. An empty extension ("clip.") and a trailing space
  // ("clip.mp4 ") both match nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(video_mime_type(c.name), c.type);
  }
}

TEST(ShoppingVideoFiles, ReadBackChecksAndSizeLimit) {
  TempDir dir("corvane-shop-files");
  const std::string d = dir.path.native();
  testing::write_file(dir.path / "empty.webm", "");
  testing::write_file(dir.path / "clip.avi", "x");
  // The .avi file is also over the size limit, yet its case expects the type message, so the
  // extension is checked before the size.
  fs::resize_file(dir.path / "clip.avi", kMaxVideoReadBytes + 1);
  testing::write_file(dir.path / "over.mp4", "");
  fs::resize_file(dir.path / "over.mp4", kMaxVideoReadBytes + 1);
  // The FIFO has a video extension but must be turned away as not a file; if the code opened it
  // for reading, the test would hang waiting for a writer.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.mp4").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string outcome;
  } cases[] = {
      {" \n", "영상 파일 경로가 비어 있습니다."},
      {d + "/missing.mp4", "영상 파일을 찾을 수 없습니다: " + d + "/missing.mp4"},
      {"  " + d + " ", "영상 파일이 아닙니다: " + d},
      {d + "/pipe.mp4", "영상 파일이 아닙니다: " + d + "/pipe.mp4"},
      {d + "/clip.avi", "MP4, WebM, MOV, MKV 영상만 분석할 수 있습니다."},
      {d + "/empty.webm", "영상 파일이 비어 있습니다."},
      {d + "/over.mp4", "영상 파일은 200MB 이하여야 합니다. 현재 200MB."},
  };
  // Leading and trailing whitespace is trimmed before checks: " \n" becomes an empty path, and the
  // padded folder path is reported without its spaces. For limit + 1 bytes the message still
  // reports the current size as 200MB, so that figure is rounded to whole megabytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_outcome(c.path), c.outcome);
  }

  // Exactly at the limit (a sparse file: no disk is used) is answered in full.
  fs::resize_file(dir.path / "over.mp4", kMaxVideoReadBytes);
  auto answer = read_shopping_downloaded_video_file_for_gemini(at(d + "/over.mp4"));
  ASSERT_TRUE(answer) << answer.error().message;
  auto text = shell::read_to_end(std::move(answer).value());
  ASSERT_TRUE(text) << text.error().message;
  const std::string head = R"({"base64":")";
  const std::string tail = R"(","mime_type":"video/mp4","file_name":"over.mp4","size":209715200})";
  // Padded base64 takes ceil(n/3)*4 characters: for n = 209715200, (n + 2) / 3 = 69905067, giving
  // 279620268 characters between head and tail.
  EXPECT_EQ(text->size(), head.size() + (kMaxVideoReadBytes + 2) / 3 * 4 + tail.size());
  // The sparse file reads back as zero bytes, and three zero bytes encode as "AAAA".
  EXPECT_TRUE(text->starts_with(head + "AAAA"));
  EXPECT_TRUE(text->ends_with(tail));
}

TEST(ShoppingVideoFiles, AnswerIsTheWholeFileInOrder) {
  TempDir dir("corvane-shop-files");
  struct Case {
    std::string bytes;
    std::string base64;
  } cases[] = {{"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xff\x10\x80\x7f", 5), "AP8QgH8="}};
  for (const Case& c : cases) {
    const fs::path file = dir.path / "Clip 1.MKV";
    testing::write_file(file, c.bytes);
    auto out = testing::call<&read_shopping_downloaded_video_file_for_gemini>(
        "read_shopping_downloaded_video_file_for_gemini", Json{{"path", " " + file.native() + "\t"}}.dump());
    ASSERT_TRUE(out.ok) << out.text;
    // The answer's exact text is compared, so its key order (base64, mime_type, file_name, size)
    // is part of what is checked.
    EXPECT_EQ(out.text, json::dump(OrderedJson{{"base64", c.base64},
                                               {"mime_type", "video/x-matroska"},
                                               {"file_name", "Clip 1.MKV"},
                                               {"size", c.bytes.size()}}));
    EXPECT_EQ(base64::decode(c.base64).value_or(""), c.bytes);
  }
  // A file read in several pieces encodes as one text.
  std::string bytes;
  // These 7340034 bytes follow a shifting pattern rather than a repeated one, so pieces joined out
  // of order or dropped would change the encoding.
  for (int i = 0; i < (7 << 20) + 2; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 9)));
  testing::write_file(dir.path / "long.mp4", bytes);
  auto text = read_back((dir.path / "long.mp4").native());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ((*text)["size"], bytes.size());
  EXPECT_EQ((*text)["base64"], base64::encode(bytes));
}

TEST(ShoppingVideoFiles, ExistsOnlyForRegularFiles) {
  TempDir dir("corvane-shop-files");
  const std::string d = dir.path.native();
  testing::write_file(dir.path / "clip.txt", "x");
  fs::create_symlink(dir.path / "clip.txt", dir.path / "link.mp4");
  fs::create_symlink(dir.path / "gone.mp4", dir.path / "dangling.mp4");
  ASSERT_EQ(::mkfifo((dir.path / "pipe.mp4").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {"", false},
      {" \u3000", false},
      {d, false},
      {d + "/pipe.mp4", false},
      {d + "/missing.mp4", false},
      {d + "/dangling.mp4", false},
      {d + "/link.mp4", true},
      {"  " + d + "/clip.txt\n", true},
      {d + "/clip.txt" + std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = shopping_local_video_file_exists(at(c.path));
    // Every case, including an empty path, whitespace-only text or an embedded NUL, yields a value
    // rather than an error; bad input simply counts as absent.
    ASSERT_TRUE(got);
    // A link counts when it leads to a regular file, and the extension is not checked (clip.txt is
    // true). A folder, a FIFO or a dangling link counts as false.
    EXPECT_EQ(*got, c.exists);
  }
}

}  // namespace
}  // namespace corvane::shopping
