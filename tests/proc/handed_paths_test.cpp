// What a child is handed for the user's paths, and its words put back in the user's terms.
#include "proc/handed_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "proc/run.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;

std::string shown(const HandedPaths& handed, std::string_view text, TextForm form = TextForm::plain) {
  return handed.put_back(text, form).value_or(std::string(text));
}

// A handed name is put back only where it stands as a whole path: never as the end of a longer path nor as
// the start of a longer name, where the child means something it was not handed. The shorter name handed
// first must not take the start of the longer one.
TEST(HandedPaths, OnlyAWholePathIsPutBack) {
  HandedPaths handed;
  handed.alias("/dev/fd/3", "/a/first.mp4");
  handed.alias("/dev/fd/31", "/b/second.mp4");
  handed.alias("/proc/9/fd/7", "/home/u/my \"videos\"");
  struct Case {
    std::string text;
    std::string plain;      // put back as plain text
    std::string json = {};  // as a JSON line; empty: as plain
  } cases[] = {
      {"/dev/fd/3", "/a/first.mp4"},
      {"cannot read /dev/fd/31: bad", "cannot read /b/second.mp4: bad"},
      {"/dev/fd/3 and /dev/fd/31", "/a/first.mp4 and /b/second.mp4"},
      {"Error opening input file file:/dev/fd/3.", "Error opening input file file:/a/first.mp4."},
      {"'/dev/fd/3', (/dev/fd/3)\t/dev/fd/3", "'/a/first.mp4', (/a/first.mp4)\t/a/first.mp4"},
      {"/dev/fd/3/x and /proc/9/fd/7/out.mp4", "/a/first.mp4/x and /home/u/my \"videos\"/out.mp4"},
      // Longer paths and longer names, left as they are.
      {"/srv/dev/fd/3.part /dev/fd/35 x/dev/fd/3 //dev/fd/3 /dev/fd/3_ /dev/fd/3-b /dev/fd/3..x",
       "/srv/dev/fd/3.part /dev/fd/35 x/dev/fd/3 //dev/fd/3 /dev/fd/3_ /dev/fd/3-b /dev/fd/3..x"},
      {"/dev/fd/3.part", "/dev/fd/3.part"},
      {"영상/dev/fd/3 /dev/fd/3영상", "영상/dev/fd/3 /dev/fd/3영상"},
      {"nothing handed here", "nothing handed here"},
      {"", ""},
      // In a JSON line a name in a string is put back as a JSON string holds the user's; outside one (a
      // line that is not JSON after all) as it is; an escaped character starts no name.
      {R"({"in":"/proc/9/fd/7/a.mp4","at":["/dev/fd/3"]})",
       R"({"in":"/home/u/my "videos"/a.mp4","at":["/a/first.mp4"]})",
       R"({"in":"/home/u/my \"videos\"/a.mp4","at":["/a/first.mp4"]})"},
      {R"(saved /proc/9/fd/7 "/proc/9/fd/7" "\/dev/fd/3 \"/dev/fd/3\"")",
       R"(saved /home/u/my "videos" "/home/u/my "videos"" "\/a/first.mp4 \"/a/first.mp4\"")",
       R"(saved /home/u/my "videos" "/home/u/my \"videos\"" "\/dev/fd/3 \"/a/first.mp4\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(handed, c.text), c.plain);
    EXPECT_EQ(shown(handed, c.text, TextForm::json), c.json.empty() ? c.plain : c.json);
  }
  EXPECT_FALSE(handed.put_back("/srv/dev/fd/3.part", TextForm::plain)) << "nothing to put back is not copied";
  EXPECT_FALSE(HandedPaths().put_back("/dev/fd/3", TextForm::plain));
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
    EXPECT_EQ(shown(handed, folder->given + "/out.txt"), c.shown);
    EXPECT_EQ(shown(handed, folder->given), c.users == "/" ? "/" : (dir.path / "new" / "folder").native());
    if (c.users == "/") continue;

    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "echo written > \"$1/out.txt\" && echo \"wrote $1/out.txt\"", "sh", folder->given};
    request.handed = std::make_shared<const HandedPaths>(handed);
    auto ran = run(request);
    ASSERT_TRUE(ran && ran->end.succeeded());
    EXPECT_EQ(ran->last_stdout.value_or(""), "wrote " + c.shown);
    EXPECT_EQ(test_support::read_file(dir.path / "new" / "folder" / "out.txt"), "written\n");
    // Known by the name the child's word for it reads as, and by what it is: the folder moved away is
    // still the one handed, and what bears its path now is not.
    const HandedFolder* named = handed.folder_named(fs::path(c.shown).parent_path());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->given, folder->given);
    EXPECT_EQ(handed.folder_named(dir.path / "new" / "folder" / "."), named);
    EXPECT_EQ(handed.folder_named(folder->given), named);
    EXPECT_EQ(handed.folder_named(dir.path / "new"), nullptr);
    fs::rename(dir.path / "new", dir.path / "moved");
    fs::create_directories(dir.path / "new" / "folder");
    EXPECT_EQ(handed.folder_named(dir.path / "new" / "folder" / "."), nullptr);
    EXPECT_NE(handed.folder_named(dir.path / "moved" / "folder"), nullptr);
    fs::remove_all(dir.path / "new");
    fs::remove_all(dir.path / "moved");
  }
}

TEST(HandedPaths, AFileIsHandedUnderTheLastNameTheUserGave) {
  struct Case {
    std::string users;
    std::string handed;
  } cases[] = {
      {"/home/u/clip one.mp4", "clip one.mp4"},
      {"relative/영상.MKV", "영상.MKV"},
      {"/a/say \"hi\"\\there\n.mp4", "say _hi__there_.mp4"},
      {"/a/tab\there.mp4", "tab_here.mp4"},
      {"/a/", "file"},
      {"/a/..", "file"},
      {"", "file"},
  };
  for (const Case& c : cases) EXPECT_EQ(handed_file_name(c.users), c.handed) << c.users;
}

// A file for a child that reads it goes under its user's name into a private folder of the handing's own
// in the program's working folder: the child reads the very file opened, whatever bears its name
// meanwhile; two files of one name never meet; and nothing is left once the last copy has gone.
TEST(HandedPaths, AFileReachesTheChildUnderItsNameAndLeadsToTheFileHeld) {
  test_support::TempDir dir("corvane-handed");
  test_support::SavedEnvironment env;
  fs::create_directories(dir.path / "runtime");
  fs::permissions(dir.path / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  env.set("XDG_RUNTIME_DIR", (dir.path / "runtime").native());
  const auto open = [](const fs::path& path) { return platform::open_walked_file(path); };
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(dir.path / folder);
    std::ofstream(dir.path / folder / "clip.mp4") << "clip of " << folder;
  }
  std::vector<std::string> left_before;
  {
    HandedPaths handed;
    auto a = handed.file((dir.path / "a" / "clip.mp4").native(), open);
    auto b = handed.file((dir.path / "b" / "clip.mp4").native(), open);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const std::string* given : {&*a, &*b}) {
      EXPECT_TRUE(given->starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << *given;
      EXPECT_TRUE(given->ends_with("/clip.mp4")) << *given;
    }
    fs::rename(dir.path / "a" / "clip.mp4", dir.path / "a" / "moved.mp4");
    std::ofstream(dir.path / "a" / "clip.mp4") << "put in its place";
    const HandedPaths copy = handed;
    handed = HandedPaths();
    SpawnRequest request;
    request.program = "/bin/cat";
    request.args = {*a, *b};
    auto ran = run(request);
    ASSERT_TRUE(ran && ran->end.succeeded());
    EXPECT_EQ(ran->stdout_lines, (std::vector<std::string>{"clip of aclip of b"}));
    EXPECT_EQ(copy.put_back("cannot read " + *b, TextForm::plain),
              "cannot read " + (dir.path / "b" / "clip.mp4").native());
    // A name beyond ASCII, in the JSON a child writes, raw or escaped.
    std::ofstream(dir.path / "영상.mp4") << "v";
    HandedPaths hangul;
    auto given = hangul.file((dir.path / "영상.mp4").native(), open);
    ASSERT_TRUE(given);
    EXPECT_TRUE(given->ends_with("/영상.mp4")) << *given;
    const std::string escaped = Json(*given).dump(-1, ' ', true);
    const std::string users = Json((dir.path / "영상.mp4").native()).dump();
    EXPECT_EQ(hangul.put_back(R"({"p":)" + escaped + "}", TextForm::json), R"({"p":)" + users + "}");
    EXPECT_EQ(hangul.put_back(R"({"p":)" + Json(*given).dump() + "}", TextForm::json), R"({"p":)" + users + "}");
    left_before = test_support::names_in(dir.path / "runtime" / "corvane");
    EXPECT_FALSE(left_before.empty());
  }
  EXPECT_EQ(test_support::names_in(dir.path / "runtime" / "corvane"), std::vector<std::string>{});
}

// What a child says it made is believed only in a folder it was handed (or below it, reached without a
// link), as a regular file of the user's; the cause names the path in the user's terms.
TEST(HandedPaths, AFileMadeIsBelievedOnlyWhereTheChildWasToMakeIt) {
  test_support::TempDir dir("corvane-handed");
  const fs::path out = dir.path / "out";
  fs::create_directories(out / "job");
  fs::create_directories(dir.path / "elsewhere");
  std::ofstream(out / "v.mp4") << "v";
  std::ofstream(out / "job" / "v.mp4") << "v";
  std::ofstream(dir.path / "elsewhere" / "v.mp4") << "v";
  fs::create_symlink(dir.path / "elsewhere", out / "linked");
  fs::create_symlink(out / "v.mp4", out / "link.mp4");
  HandedPaths handed;
  auto folder = handed.folder(out.native(), platform::MissingFolders::refuse);
  ASSERT_TRUE(folder);
  const std::string& g = folder->given;
  const std::string u = out.native();
  const std::string outside = " lies outside the folder it was to be made in";
  struct Case {
    std::string reported;
    std::string outcome;  // the user's path, or the cause
    MadeWhere where = MadeWhere::in_or_below;
  } cases[] = {
      {g + "/v.mp4", u + "/v.mp4"},
      {u + "/v.mp4", u + "/v.mp4"},
      {(dir.path / "elsewhere" / ".." / "out" / "v.mp4").native(), u + "/v.mp4"},
      {g + "/job/v.mp4", u + "/job/v.mp4"},
      {g + "/job/v.mp4", u + "/job/v.mp4" + outside, MadeWhere::in_itself},
      {g + "/linked/v.mp4", u + "/linked/v.mp4" + outside},
      {(dir.path / "elsewhere" / "v.mp4").native(), (dir.path / "elsewhere" / "v.mp4").native() + outside},
      {"v.mp4", "v.mp4 is a relative path"},
      {g + "/", u + "/ names no file"},
      {g + "/gone.mp4", u + "/gone.mp4: No such file or directory"},
      {g + "/link.mp4", u + "/link.mp4 is not a regular file"},
      {g + "/job", u + "/job is not a regular file"},
      {g + std::string("/v.mp4\0.txt", 11), "a name holding a NUL character names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    // As the child's line reaches the caller: put back in the user's terms by the service.
    auto made = handed.made_file(handed.put_back(c.reported, TextForm::plain).value_or(c.reported), c.where);
    EXPECT_EQ(made ? made->users : made.error().message, c.outcome);
    if (made) {
      EXPECT_EQ(made->handed, handed.folder_named(out));
    }
  }
}

// The service reads a child's every line in the user's terms, whoever reads it: its events, a run's kept
// lines and reply, its standard error; JSON lines as JSON (keys included), and a longer path left alone.
TEST(HandedPaths, TheServiceReadsEveryLineInTheUsersTerms) {
  test_support::TempDir dir("corvane-handed");
  const fs::path cookies = dir.path / "cookies \"1\".txt";
  std::ofstream(cookies) << "c";
  auto handed = std::make_shared<HandedPaths>();
  auto folder = handed->folder(dir.path.native(), platform::MissingFolders::refuse);
  ASSERT_TRUE(folder);
  auto file = handed->file(cookies.native(), [](const fs::path& path) { return platform::open_walked_file(path); });
  ASSERT_TRUE(file) << file.error().message;
  const std::string& d = folder->given;
  const std::string u = dir.path.native();
  const std::string c = cookies.native();
  std::string quoted_c;
  json::append_string(quoted_c, c);
  const std::vector<std::string> out = {
      "progress in " + d + "/v.mp4",
      R"({"path":")" + d + R"(/v.mp4","list":[")" + d + R"(",3,null,[")" + *file + R"("]],")" + d +
          R"(/key.mp4":{"deep":"in )" + d + R"(/x"},"longer":")" + d + R"(0/x",)" + "\"part\":\"" + *file + ".part\"}",
  };
  const std::vector<std::string> err = {"cannot read " + *file + ": denied", "/srv" + d + " and " + d + "9"};

  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {
      "-c", "printf '%s\\n' \"$1\" \"$2\" && printf '%s\\n' \"$3\" \"$4\" >&2", "sh", out[0], out[1], err[0], err[1]};
  request.handed = handed;
  request.stdout_form = TextForm::json;
  RunOptions options;
  std::vector<std::string> seen_err;
  options.on_stderr = [&](std::string_view line) { seen_err.emplace_back(line); };
  auto ran = run(request, options);
  ASSERT_TRUE(ran && ran->end.succeeded());
  ASSERT_EQ(ran->stdout_lines.size(), 2u);
  EXPECT_EQ(ran->stdout_lines[0], "progress in " + u + "/v.mp4");
  EXPECT_EQ(ran->stdout_lines[1], R"({"path":")" + u + R"(/v.mp4","list":[")" + u + R"(",3,null,[)" + quoted_c +
                                      R"(]],")" + u + R"(/key.mp4":{"deep":"in )" + u + R"(/x"},"longer":")" + d +
                                      R"(0/x","part":")" + *file + R"(.part"})");
  EXPECT_EQ(ran->last_stdout, ran->stdout_lines[1]);
  const std::vector<std::string> err_shown = {"cannot read " + c + ": denied", "/srv" + d + " and " + d + "9"};
  EXPECT_EQ(ran->stderr_lines, err_shown);
  EXPECT_EQ(seen_err, err_shown);

  // Nothing handed: nothing put back.
  request.handed = nullptr;
  auto plain = run(request);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->stdout_lines, out);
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
