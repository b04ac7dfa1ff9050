/*
 * Tests the naming rules for acquired files. Project folder names are cleaned of forbidden and
 * blank characters and cut to fit. File extensions are taken from the last segment of a URL or
 * path, with a default for each media type. Scene file names carry zero-padded numbers.
 */
#include "acquire/scene_names.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace corvane::acquire {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SceneNames, ProjectFolderName) {
  // 119 letters plus ".more" reaches the 120-character cut just after the dot, and the dot stays
  // because nothing is trimmed after the cut.
  const std::string letters119 = repeat("a", 119);
  // Names that are empty or only blanks, dots and underscores become "project". Forbidden and
  // control characters become "_", and the ends are trimmed of blanks, dots and underscores. Then
  // the name is cut to 120 characters, then to 255 bytes. For "가" (3 bytes), 130 becomes 120
  // characters, which is 360 bytes, cut to 85 × 3 = 255. "a" plus 100 of them keeps 84, since 1 +
  // 85 × 3 = 256. "😀" (4 bytes) keeps 63, which is 252 bytes.
  struct Case {
    std::string name;
    std::string folder;
  } cases[] = {
      {"", "project"},
      {"   ", "project"},
      {"...", "project"},
      {"___", "project"},
      {" ._ _. \u3000", "project"},
      {"<My:Project>", "My_Project"},  // the "_" of an outer forbidden character goes too
      {"a/b", "a_b"},
      {"a\\b|c?d*e\"f", "a_b_c_d_e_f"},
      {"a\tb\nc\u0085d", "a_b_c_d"},
      {"  ..My Project__ ", "My Project"},
      {"\u00a0 이름 .", "이름"},
      {"a..b", "a..b"},
      {"..", "project"},
      {repeat("a", 200), repeat("a", 120)},
      {letters119 + ".more", letters119 + "."},  // the cut is not followed by a trim
      // 120 characters would be 390 bytes: cut at 255 bytes, on a character boundary.
      {repeat("가", 130), repeat("가", 85)},
      {"a" + repeat("가", 100), "a" + repeat("가", 84)},
      {repeat("😀", 70), repeat("😀", 63)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = project_folder_name(c.name);
    EXPECT_EQ(folder, c.folder);
    EXPECT_LE(folder.size(), 255u);
  }
}

TEST(SceneNames, ExtensionsComeFromTheUrlsLastSegment) {
  using Rule = std::string_view (*)(std::string_view);
  // The query is cut but the fragment is not. Letters are lowered, "jpeg" becomes "jpg" and "oga"
  // becomes "ogg", and a backslash also ends a folder. Any extension not listed takes the default
  // "png", "mp3" or "mp4", so "mkv" gives "mp4".
  struct Case {
    Rule rule;
    std::string url;
    std::string_view extension;
  } cases[] = {
      {image_extension_from_url, "https://h/photo.JPG", "jpg"},
      {image_extension_from_url, "https://h/photo.jpeg?width=300", "jpg"},
      {image_extension_from_url, "https://h/anim.GIF", "gif"},
      {image_extension_from_url, "https://h/a.webp", "webp"},
      {image_extension_from_url, "https://h/a.png", "png"},
      {image_extension_from_url, "https://h/a.png#top", "png"},
      {image_extension_from_url, "https://h/a.jpg#top", "png"},  // the fragment stays on the name
      {image_extension_from_url, "https://h/.../", "png"},
      {image_extension_from_url, "https://h/a.jpg/photo", "png"},
      {image_extension_from_url, "https://h/a?next=/b.jpg", "png"},
      {image_extension_from_url, "https://h/a%2Ejpg", "png"},  // nothing is decoded
      {image_extension_from_url, "C:\\media\\a.webp", "webp"},
      {image_extension_from_url, "anim.G\u0130F", "png"},  // İ lower-cases to "i" + a combining dot
      {image_extension_from_url, "", "png"},
      {audio_extension_from_url, "voice.OGA", "ogg"},
      {audio_extension_from_url, "x.ogg", "ogg"},
      {audio_extension_from_url, "track.mp3.wav", "wav"},
      {audio_extension_from_url, "a.m4a", "m4a"},
      {audio_extension_from_url, "a.aac", "aac"},
      {audio_extension_from_url, "a.Opus", "opus"},
      {audio_extension_from_url, "a.flac?x", "flac"},
      {audio_extension_from_url, "sound", "mp3"},
      {video_extension_from_url, "clip.MOV", "mov"},
      {video_extension_from_url, "clip.webm?x=1", "webm"},
      {video_extension_from_url, "clip.m4v", "m4v"},
      {video_extension_from_url, "clip.mkv", "mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.rule(c.url), c.extension);
  }
}

// Scene numbers are padded to three digits, and longer ones are kept whole. An id of zero or below
// gives 000, and an audio file index below one gives 001.
TEST(SceneNames, SceneFileNames) {
  EXPECT_EQ(scene_file_name(scene_number(7), "png"), "scene_007.png");
  EXPECT_EQ(scene_file_name(scene_number(1234), "png"), "scene_1234.png");
  EXPECT_EQ(scene_file_name(scene_number(INT_MAX), "mp4"), "scene_2147483647.mp4");
  for (int id : {0, -3, INT_MIN}) EXPECT_EQ(scene_file_name(scene_number(id), "png"), "scene_000.png") << id;
  EXPECT_EQ(scene_audio_file_name(scene_number(5), file_number(12), "wav"), "scene_005_012.wav");
  for (int index : {0, 1, -2, INT_MIN}) {
    EXPECT_EQ(scene_audio_file_name(scene_number(5), file_number(index), "mp3"), "scene_005_001.mp3") << index;
  }
}

}  // namespace
}  // namespace corvane::acquire
