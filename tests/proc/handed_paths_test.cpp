// What a child is handed for the user's paths, and its words put back in the user's terms.
#include "proc/handed_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc/run.hpp"
#include "support/files.hpp"

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;

// The shorter name handed first: it must not take the start of the longer one, nor of a name not handed.
TEST(HandedPaths, TextPutBackInTheUsersTerms) {
  HandedPaths handed;
  handed.alias("/dev/fd/3", "/a/first.mp4");
  handed.alias("/dev/fd/31", "/b/second.mp4");
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"cannot read /dev/fd/31: bad", "cannot read /b/second.mp4: bad"},
      {"/dev/fd/3 and /dev/fd/31", "/a/first.mp4 and /b/second.mp4"},
      {"nothing handed here", "nothing handed here"},
      // A descriptor it was not handed keeps its number whole.
      {"/dev/fd/35 and /dev/fd/3/x", "/dev/fd/35 and /a/first.mp4/x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(handed.in_user_terms(c.text), c.expected);
  }
}

// The child writes through the name it is given into the very folder walked to, and what it prints about
// it reads as the user's path, with or without the user's trailing "/", and for the root folder too.
TEST(HandedPaths, AFolderReachesTheChildHeldAndComesBackAsTheUsersText) {
  test_support::TempDir dir("corvane-handed");
  struct Case {
    std::string users;
    std::string shown;  // what "<given>/out.txt" reads as
  } cases[] = {
      {(dir.path / "new" / "folder").native(), (dir.path / "new" / "folder" / "out.txt").native()},
      {(dir.path / "new" / "folder").native() + "//", (dir.path / "new" / "folder" / "out.txt").native()},
      {"/", "/out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    HandedPaths handed;
    auto folder = handed.folder(c.users, platform::MissingFolders::create);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->given, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder->held->native()));
    EXPECT_EQ(handed.in_user_terms(folder->given + "/out.txt"), c.shown);
    EXPECT_EQ(handed.in_user_terms(folder->given), c.users == "/" ? "/" : (dir.path / "new" / "folder").native());
    if (c.users == "/") continue;

    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "echo written > \"$1/out.txt\" && echo \"wrote $1/out.txt\"", "sh", folder->given};
    auto ran = run(request);
    ASSERT_TRUE(ran && ran->end.succeeded());
    EXPECT_EQ(handed.in_user_terms(ran->last_stdout.value_or("")), "wrote " + c.shown);
    EXPECT_EQ(test_support::read_file(dir.path / "new" / "folder" / "out.txt"), "written\n");
    // Known by what it is, not by its name: the folder moved away is still the one handed.
    const HandedFolder* named = handed.folder_named(dir.path / "new" / "folder" / ".");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->given, folder->given);
    EXPECT_EQ(handed.folder_named(folder->given), named);
    EXPECT_EQ(handed.folder_named(dir.path / "new"), nullptr);
    fs::rename(dir.path / "new", dir.path / "moved");
    fs::create_directories(dir.path / "new" / "folder");
    EXPECT_EQ(handed.folder_named(dir.path / "new" / "folder"), nullptr);
    EXPECT_NE(handed.folder_named(dir.path / "moved" / "folder"), nullptr);
    fs::remove_all(dir.path / "new");
    fs::remove_all(dir.path / "moved");
  }
}

TEST(HandedPaths, EveryStringOfAReplyKeysIncluded) {
  test_support::TempDir dir("corvane-handed");
  const fs::path cookies = dir.path / "cookies.txt";
  std::ofstream(cookies) << "c";
  HandedPaths handed;
  auto folder = handed.folder(dir.path.native(), platform::MissingFolders::refuse);
  ASSERT_TRUE(folder);
  auto file = handed.file(cookies.native(), [](const fs::path& path) { return platform::open_walked_file(path); });
  ASSERT_TRUE(file) << file.error().message;
  const std::string& d = folder->given;
  const Json reply = {{"path", d + "/v.mp4"},
                      {"list", Json::array({d, 3, nullptr, Json::array({*file})})},
                      {d + "/key.mp4", {{"deep", "in " + d + "/x"}}},
                      {"plain", true}};
  const std::string u = dir.path.native();
  const Json expected = {{"path", u + "/v.mp4"},
                         {"list", Json::array({u, 3, nullptr, Json::array({cookies.native()})})},
                         {u + "/key.mp4", {{"deep", "in " + u + "/x"}}},
                         {"plain", true}};
  EXPECT_EQ(handed.json_in_user_terms(reply), expected);
}

// A refusal is the walk's own text; any other failure names the path before the system's words.
TEST(HandedPaths, FailuresNameThePath) {
  test_support::TempDir dir("corvane-handed");
  std::ofstream(dir.path / "file") << "x";
  const fs::path link = test_support::link_in_open_folder(dir.path / "shared", "out", dir.path);
  HandedPaths handed;
  auto under_file = handed.folder((dir.path / "file" / "sub").native(), platform::MissingFolders::create);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, (dir.path / "file" / "sub").native() + ": Not a directory");
  EXPECT_FALSE(under_file.error().refused);
  auto through_link = handed.folder((link / "sub").native(), platform::MissingFolders::create);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message, link.native() + " is a link in a folder other users may change");
  EXPECT_TRUE(through_link.error().refused);
  auto missing =
      handed.file((dir.path / "gone").native(), [](const fs::path& path) { return platform::open_walked_file(path); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, (dir.path / "gone").native() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path / "file" / "sub"));
  EXPECT_TRUE(handed.aliases().empty());
}

}  // namespace
}  // namespace corvane::proc
