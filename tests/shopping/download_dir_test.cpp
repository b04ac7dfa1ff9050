// The shopping-shorts download folder setting, in a settings folder of the test's own.
#include "shopping/download_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "shopping/commands.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"

namespace corvane::shopping {
namespace {

using test_support::read_file;
using test_support::TempDir;
namespace fs = std::filesystem;

// Answers the permission bits of path, following links as stat does, or 0 when stat fails, so a
// missing path can never match an expected mode such as 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(ShoppingDownloadDir, SetStoresTheTrimmedFolder) {
  TempDir dir("corvane-shop-dir");
  // Neither the settings folder nor its parent exists yet, so storing must create both levels.
  const fs::path settings = dir.path / "base" / "Corvane";
  const fs::path chosen = dir.path / "videos";
  fs::create_directories(chosen);
  testing::write_file(dir.path / "file.txt", "x");
  // The user's own link, in a folder anyone may write: anyone may have given it that name.
  const fs::path open = dir.path / "open";
  fs::create_directories(open);
  // perms::all gives the folder mode 0777, writable by every user, which is why the link made
  // inside it is expected to be refused below.
  fs::permissions(open, fs::perms::all);
  fs::create_directory_symlink(chosen, open / "link");

  EXPECT_EQ(stored_download_dir(settings), std::nullopt);  // nothing stored, no folder yet
  // Leading ASCII spaces and a trailing U+3000 ideographic space are both trimmed, so the answer
  // and the file hold only the bare path.
  auto set = store_download_dir(settings, "  " + chosen.native() + "\u3000");
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, chosen.native());
  EXPECT_EQ(read_file(settings / std::string(kDownloadDirFile)), chosen.native());
  // The settings folder is made owner-only and the stored file owner read-write, though the call
  // itself created both.
  EXPECT_EQ(mode_of(settings), 0700u);
  EXPECT_EQ(mode_of(settings / std::string(kDownloadDirFile)), 0600u);
  EXPECT_EQ(stored_download_dir(settings), chosen.native());

  // The NUL case must not be cut short to the real folder that precedes the NUL. The link case is
  // refused because other users can change its folder, even though it leads to the stored folder.
  struct Case {
    std::string path;
    std::optional<std::string> outcome;  // the answer, or the error text after "error "
  } cases[] = {
      {" \t", std::nullopt},
      {(dir.path / "missing").native(), "error 선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다."},
      {(dir.path / "file.txt").native(), "error 쇼핑쇼츠 다운로드 경로는 폴더여야 합니다."},
      {chosen.native() + std::string(1, '\0'), "error 선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다."},
      {(open / "link").native(), "error 선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다. " +
                                     (open / "link").native() + " is a link in a folder other users may change"},
  };
  // Each rejected or blank path must leave the earlier stored folder in place; the blank case
  // answers no folder rather than an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = store_download_dir(settings, c.path);
    EXPECT_EQ(got ? *got : "error " + got.error().message, c.outcome);
    EXPECT_EQ(stored_download_dir(settings), chosen.native());  // the stored folder stays
  }

  // The settings folder cannot be made where a file stands.
  auto blocked = store_download_dir(dir.path / "file.txt" / "Corvane", chosen.native());
  // The settings folder cannot be created because one component of its path is a regular file.
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("설정 폴더 생성 실패: ")) << blocked.error().message;
  // A failed write says why. A settings folder that is a link is not written through.
  const fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere);
  // dir/linked is a symlink to elsewhere; storing with it as the settings folder must fail rather
  // than write through the link.
  fs::create_directory_symlink(elsewhere, dir.path / "linked");
  const fs::path occupied = dir.path / "occupied";
  // A directory standing at the settings file's own name makes the final write fail with the
  // system's "Is a directory" text.
  fs::create_directories(occupied / std::string(kDownloadDirFile) / "inside");
  struct Failure {
    fs::path settings;
    std::string error;
  } failures[] = {
      {occupied, "쇼핑쇼츠 다운로드 폴더 저장 실패: Is a directory"},
      {dir.path / "linked", "쇼핑쇼츠 다운로드 폴더 저장 실패: the settings folder is a link or not this user's own"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.settings);
    auto failed = store_download_dir(f.settings, chosen.native());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, f.error);
  }
  // After the failed write only the blocking directory remains in occupied, so no partial or
  // temporary file is left beside it.
  EXPECT_EQ(test_support::names_in(occupied), std::vector<std::string>{std::string(kDownloadDirFile)});
  // Nothing reached the link's target.
  EXPECT_TRUE(test_support::names_in(elsewhere).empty());
}

TEST(ShoppingDownloadDir, GetAnswersOnlyAnExistingFolder) {
  TempDir dir("corvane-shop-dir");
  const fs::path settings = dir.path / "Corvane";
  fs::create_directories(settings);
  const fs::path file = settings / std::string(kDownloadDirFile);
  const fs::path folder = dir.path / "videos";
  fs::create_directories(folder);
  const fs::path open = dir.path / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  // As in the storing test, the link sits in a folder every user can write, and reading must not
  // answer it as the stored folder.
  fs::create_directory_symlink(folder, open / "link");
  struct Case {
    std::string content;
    std::optional<std::string> answer;
  } cases[] = {
      {folder.native() + "\n", folder.native()},
      {"  " + folder.native() + " \r\n", folder.native()},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {folder.native() + "\xff", std::nullopt},
      {(dir.path / "removed").native(), std::nullopt},
      {(settings / std::string(kDownloadDirFile)).native(), std::nullopt},  // a file, not a folder
      {(open / "link").native(), std::nullopt},                             // a link the walk does not follow
  };
  // Each case rewrites the settings file by hand and reads it back, so only the read path is
  // exercised; trimming covers CR and LF as well as spaces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    testing::write_file(file, c.content);
    EXPECT_EQ(stored_download_dir(settings), c.answer);
    EXPECT_EQ(read_file(file), c.content);  // never repaired
  }
}

// Through the commands, with the settings folder named by the environment.
TEST(ShoppingDownloadDir, CommandsUseTheSettingsFolder) {
  // The commands take their settings root from LOCALAPPDATA, which is set to this temp folder and
  // cleared at the end so later tests see no stale value.
  TempDir dir("corvane-shop-dir");
  ::setenv("LOCALAPPDATA", dir.path.c_str(), 1);
  auto none = testing::call<&get_shopping_shorts_download_dir>("get_shopping_shorts_download_dir", "{}");
  // With nothing stored, the get command answers JSON null.
  EXPECT_EQ(none.text, "null");
  auto set = testing::call<&set_shopping_shorts_download_dir>("set_shopping_shorts_download_dir",
                                                              Json{{"path", dir.path.native()}}.dump());
  // The set command answers the stored path as a JSON string, the same text that get answers
  // afterwards.
  EXPECT_EQ(set.text, json::dump(Json(dir.path.native())));
  auto got = testing::call<&get_shopping_shorts_download_dir>("get_shopping_shorts_download_dir", "{}");
  EXPECT_EQ(got.text, json::dump(Json(dir.path.native())));
  // The file lands in LOCALAPPDATA/Corvane, the folder the command derived from the environment.
  EXPECT_TRUE(fs::is_regular_file(dir.path / "Corvane" / std::string(kDownloadDirFile)));
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace corvane::shopping
