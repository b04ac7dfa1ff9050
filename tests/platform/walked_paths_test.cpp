// Walking a path one name at a time, as another user (uid 65534) so that links of "this user", of root and
// of a third user can all be made: only root can give a link away, so without it the test is skipped.
#include "platform/walked_paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/log.hpp"
#include "platform/folder_entries.hpp"
#include "platform/regular_files.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kWalker = 65534;
constexpr uid_t kStranger = 4321;

// A held folder's identity, which no name is part of.
std::string identity_of(const fs::path& path) {
  if (!fs::exists(path)) return "<none>";
  FolderIdentity identity = test_support::folder_identity(path);
  identity.name.clear();
  return identity_text(identity);
}

class WalkedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
    const fs::path& t = temp_.path;
    ::chmod(t.c_str(), 0755);
    fs::create_directories(t / "real" / "sub");
    fs::create_directories(t / "deep" / "inner");
    for (const fs::path& folder : {t / "real", t / "real" / "sub", t / "deep" / "inner"}) ::chmod(folder.c_str(), 0777);
    write(t / "real" / "file.txt", "content");
    write(t / "deep" / "x", "deep x");
    link("real", t / "own", kWalker);
    link("real", t / "roots", 0);
    link("real", t / "others", kStranger);
    link((t / "real").native(), t / "absolute", kWalker);
    link("deep/inner", t / "jump", kWalker);
    link("file.txt", t / "real" / "own_file", kWalker);
    link("file.txt", t / "real" / "others_file", kStranger);
    link("../others", t / "real" / "via_others", kWalker);
    // The walker's own links in folders where others may give them their names: everyone's (0777), another
    // user's; and in a sticky one, where nobody else may rename them.
    fs::create_directories(t / "theirs");
    fs::create_directories(t / "sticky");
    ASSERT_EQ(::chown((t / "theirs").c_str(), kStranger, kStranger), 0);
    ::chmod((t / "sticky").c_str(), 01777);
    link("../real", t / "theirs" / "own", kWalker);
    link("../real/file.txt", t / "sticky" / "own_file", kWalker);
    // A sticky folder of another user, who may rename anything in it.
    fs::create_directories(t / "their_sticky");
    ASSERT_EQ(::chown((t / "their_sticky").c_str(), kStranger, kStranger), 0);
    ::chmod((t / "their_sticky").c_str(), 01777);
    link("../real", t / "their_sticky" / "own", kWalker);
    // Folders of the walker's alone, below one anyone may change (everyone's "open", and "real" reached by
    // a link): another user may have moved them there, with the links they hold.
    fs::create_directories(t / "open" / "kept");
    fs::create_directories(t / "real" / "kept");
    ::chmod((t / "open").c_str(), 0777);
    for (const fs::path& kept : {t / "open" / "kept", t / "real" / "kept"}) {
      ::chmod(kept.c_str(), 0755);
      ASSERT_EQ(::chown(kept.c_str(), kWalker, kWalker), 0);
    }
    write(t / "open" / "kept" / "file.txt", "kept");
    link("../../real", t / "open" / "kept" / "own", kWalker);
    link("../../real", t / "real" / "kept" / "back", kWalker);
    fs::create_directories(t / "safe");
    ::chmod((t / "safe").c_str(), 0755);
    link(".", t / "safe" / "again", kWalker);
    link("loop_b", t / "loop_a", kWalker);
    link("loop_a", t / "loop_b", kWalker);
    // A chain of `kMaxWalkedLinks` links ends at the folder; one more link is one too many.
    for (int i = 0; i <= kMaxWalkedLinks; ++i) {
      link(i == 0 ? std::string("real") : "chain" + std::to_string(i - 1), t / ("chain" + std::to_string(i)), kWalker);
    }
    ASSERT_EQ(::seteuid(kWalker), 0);
  }

  void TearDown() override {
    if (::getuid() == 0) {
      ASSERT_EQ(::seteuid(0), 0);
    }
  }

  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), 0644);
  }

  static void link(const std::string& target, const fs::path& at, uid_t owner) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  }

  test_support::TempDir temp_{"corvane-walk"};
};

// A name that would reach past the folder, or that the system would cut short at a NUL, names no entry.
TEST(EntryNames, OnlyOneEntryOfTheFolder) {
  using namespace std::string_view_literals;
  for (const std::string_view name : {"clip.mp4"sv, ".hidden"sv, "..."sv, "a b"sv})
    EXPECT_TRUE(is_entry_name(name)) << name;
  for (const std::string_view name : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "a\0b"sv, "\0"sv}) {
    EXPECT_FALSE(is_entry_name(name)) << name;
  }
}

constexpr std::string_view kOther = " is a link of another user";
constexpr std::string_view kChangeable = " is a link in a folder other users may change";
constexpr std::string_view kBelow = " is a link below a folder other users may change";

bool is_refusal(const std::string& text) {
  return text.ends_with(kOther) || text.ends_with(kChangeable) || text.ends_with(kBelow);
}

TEST_F(WalkedPaths, LinksOfTheUserAndOfRootAreFollowedAndNoOthers) {
  const fs::path& t = temp_.path;
  const std::string other(kOther);
  const std::string changeable(kChangeable);
  const std::string below(kBelow);
  struct Case {
    fs::path path;
    std::string outcome;  // the folder reached, or the error text
  } folders[] = {
      {t / "own" / "sub", (t / "real" / "sub").native()},
      {t / "roots" / "sub", (t / "real" / "sub").native()},
      {t / "absolute" / "sub", (t / "real" / "sub").native()},
      {t / "others" / "sub", (t / "others").native() + other},
      {t / "others", (t / "others").native() + other},
      {t / "real" / "via_others" / "sub", (t / "real" / "via_others").native() + changeable},
      {t / "theirs" / "own" / "sub", (t / "theirs" / "own").native() + changeable},
      {t / "their_sticky" / "own" / "sub", (t / "their_sticky" / "own").native() + changeable},
      // Past a folder others may change, the walk goes on through folders and follows no link, whoever's
      // and wherever it lies; the refusal that names where it lies comes first.
      {t / "open" / "kept", (t / "open" / "kept").native()},
      {t / "open" / "kept" / "own" / "sub", (t / "open" / "kept" / "own").native() + below},
      {t / "own" / "kept" / "back" / "sub", (t / "real" / "kept" / "back").native() + below},
      {t / "own" / "via_others" / "sub", (t / "real" / "via_others").native() + changeable},
      {t / "open" / "kept" / ".." / ".." / "others", (t / "others").native() + other},
      // ".." is taken from the folder reached, a link's target included, not from the text.
      {t / "own" / ".." / "real" / "." / "sub", (t / "real" / "sub").native()},
      {t / "jump" / "..", (t / "deep").native()},
      {"/..", "/"},
      {t / "loop_a", "Too many levels of symbolic links"},
      {t / ("chain" + std::to_string(kMaxWalkedLinks - 1)), (t / "real").native()},
      {t / ("chain" + std::to_string(kMaxWalkedLinks)), "Too many levels of symbolic links"},
      {t / "real" / "file.txt" / "x", "Not a directory"},
      {t / "real" / "file.txt", "Not a directory"},
      {t / "real" / "none", "No such file or directory"},
  };
  for (const Case& c : folders) {
    SCOPED_TRACE(c.path);
    auto held = walk_to_folder(c.path);
    if (!held) {
      EXPECT_EQ(held.error().message, c.outcome);
      EXPECT_EQ(held.error().refused, is_refusal(c.outcome));
      continue;
    }
    EXPECT_EQ(held->identity(), identity_of(c.outcome));
  }

  struct FileCase {
    fs::path path;
    std::string outcome;  // "<folder> <name>: <content>", or the error text
  } files[] = {
      {t / "own" / "file.txt", (t / "real").native() + " file.txt: content"},
      {t / "real" / "own_file", (t / "real" / "own_file").native() + changeable},
      {t / "sticky" / "own_file", (t / "real").native() + " file.txt: content"},
      {t / "open" / "kept" / "file.txt", (t / "open" / "kept").native() + " file.txt: kept"},
      {t / "open" / "kept" / "own" / "file.txt", (t / "open" / "kept" / "own").native() + below},
      {t / "jump" / ".." / "x", (t / "deep").native() + " x: deep x"},
      {t / "real" / "others_file", (t / "real" / "others_file").native() + other},
      {t / "others" / "file.txt", (t / "others").native() + other},
      {t / "real", "Is a directory"},
      {t / "real" / "sub" / "..", "Is a directory"},
      {t / "real" / "file.txt/", "Not a directory"},
      {t / "real" / "none", "No such file or directory"},
      {std::string("/tm\0p", 5), "No such file or directory"},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.path);
    auto walked = walk_to_file(c.path);
    if (!walked) {
      EXPECT_EQ(walked.error().message, c.outcome);
      continue;
    }
    std::string content(64, '\0');
    const ssize_t n = ::pread(walked->file->native(), content.data(), content.size(), 0);
    content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(walked->folder.path().native() + " " + walked->name + ": " + content, c.outcome);
    EXPECT_TRUE(names_file(walked->folder, walked->name, *walked->file));
  }
}

TEST_F(WalkedPaths, WhatAPathNamesIsToldOnlyAsFarAsTheWalkGoes) {
  const fs::path& t = temp_.path;
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::mkfifo((t / "real" / "fifo").c_str(), 0644), 0);
  fs::create_directories(t / "closed");
  write(t / "closed" / "file", "");
  ::chmod((t / "closed").c_str(), 0700);
  ASSERT_EQ(::seteuid(kWalker), 0);
  const std::string other = " is a link of another user";
  struct Case {
    fs::path path;
    std::string outcome;  // the kind, or the refusal
  } cases[] = {
      {t / "own" / "file.txt", "regular"},
      {t / "own", "directory"},
      {t / "real" / "fifo", "fifo"},
      {t / "real" / "file.txt" / "below", "not_found"},
      {t / "real" / "none", "not_found"},
      {t / "closed" / "file", "not_found"},
      {std::string((t / "real").native() + std::string("\0/file.txt", 10)), "not_found"},
      {"", "not_found"},
      {t / "others", (t / "others").native() + other},
      {t / "others" / "file.txt", (t / "others").native() + other},
      {t / "real" / "others_file", (t / "real" / "others_file").native() + other},
      {t / "real" / "own_file", (t / "real" / "own_file").native() + std::string(kChangeable)},
      {t / "open" / "kept" / "own", (t / "open" / "kept" / "own").native() + std::string(kBelow)},
  };
  const std::map<fs::file_type, std::string> kinds{{fs::file_type::regular, "regular"},
                                                   {fs::file_type::directory, "directory"},
                                                   {fs::file_type::fifo, "fifo"},
                                                   {fs::file_type::not_found, "not_found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto type = walked_file_type(c.path.native());
    if (!type) {
      EXPECT_TRUE(type.error().refused);
      EXPECT_EQ(type.error().message, c.outcome);
      continue;
    }
    EXPECT_EQ(kinds.count(*type) ? kinds.at(*type) : "other", c.outcome);
  }
  // A check answers the command's own texts; a refusal is the cause of its text for a missing file.
  struct CheckCase {
    fs::path path;
    std::string outcome;
  } checks[] = {
      {t / "own" / "sub", "ok"},
      {t / "real" / "none", "gone."},
      {t / "own" / "file.txt", "not a folder"},
      {t / "others", "gone. " + (t / "others").native() + other},
  };
  for (const CheckCase& c : checks) {
    SCOPED_TRACE(c.path);
    auto checked = check_walked_path(c.path.native(), fs::file_type::directory, "gone.", "not a folder");
    EXPECT_EQ(checked ? "ok" : checked.error().message, c.outcome);
    EXPECT_EQ(!checked && checked.error().refused, c.outcome.ends_with(other));
  }
}

TEST_F(WalkedPaths, MissingFoldersAreMadeUnderTheFolderHeld) {
  const fs::path& t = temp_.path;
  auto made = walk_to_folder(t / "own" / "new" / "deeper", MissingFolders::create);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->identity(), identity_of(t / "real" / "new" / "deeper"));
  struct stat st {};
  ASSERT_EQ(::stat((t / "real" / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kWalker);

  // Nothing is made through another user's link, nor in place of a file.
  auto refused = walk_to_folder(t / "others" / "made", MissingFolders::create);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, (t / "others").native() + " is a link of another user");
  EXPECT_FALSE(fs::exists(t / "real" / "made"));
  auto blocked = walk_to_folder(t / "real" / "file.txt" / "made", MissingFolders::create);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Not a directory");
  // A folder the walker may not write in.
  auto denied = walk_to_folder(t / "made", MissingFolders::create);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Permission denied");
}

// A walk from a folder held goes on in that very folder, whatever its path leads to by then, by the same
// rules, and its refusal is logged with the path from the held folder's.
TEST_F(WalkedPaths, AWalkFromAHeldFolderStaysInIt) {
  const fs::path& t = temp_.path;
  auto held = walk_to_folder(t / "real");
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_EQ(::seteuid(0), 0);
  fs::rename(t / "real", t / "moved");
  link("deep", t / "real", kStranger);
  ASSERT_EQ(::seteuid(kWalker), 0);
  const std::string changeable(kChangeable);
  struct Case {
    fs::path rest;
    MissingFolders missing;
    std::string outcome;  // the folder reached, or the error text
  } cases[] = {
      {"sub", MissingFolders::refuse, (t / "moved" / "sub").native()},
      {"", MissingFolders::refuse, (t / "moved").native()},
      {"sub/..", MissingFolders::refuse, (t / "moved").native()},
      {"..", MissingFolders::refuse, t.native()},
      {"new/deeper", MissingFolders::create, (t / "moved" / "new" / "deeper").native()},
      {"none", MissingFolders::refuse, "No such file or directory"},
      {"file.txt/x", MissingFolders::refuse, "Not a directory"},
      {"via_others/sub", MissingFolders::refuse, (t / "real" / "via_others").native() + changeable},
      // The walk to the held folder passed one others may change (itself): no link is followed after it.
      {"kept/back/sub", MissingFolders::refuse, (t / "real" / "kept" / "back").native() + std::string(kBelow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    test_support::LogCapture log;
    auto walked = walk_to_folder(*held, c.rest, c.missing);
    if (!walked) {
      EXPECT_EQ(walked.error().message, c.outcome);
      EXPECT_EQ(log.has_prefix("[paths] refused " + log_value((t / "real" / c.rest).native())), is_refusal(c.outcome));
      continue;
    }
    EXPECT_EQ(walked->identity(), identity_of(c.outcome));
  }
  EXPECT_EQ(walk_to_folder(*held, "sub")->path(), t / "real" / "sub");
  EXPECT_EQ(identity_of(t / "moved"), held->identity());
}

// One name in a folder held, looked at as the walk would meet it there, and a refusal logged as the walk
// logs one.
TEST_F(WalkedPaths, ALinkInAHeldFolderIsJudgedAsTheWalkJudgesIt) {
  const fs::path& t = temp_.path;
  struct Case {
    fs::path folder;
    std::string name;
    std::string refusal;  // empty: it passes
  } cases[] = {
      {t, "own", ""},
      {t, "roots", ""},
      {t, "others", (t / "others").native() + " is a link of another user"},
      {t, "real", ""},
      {t, "none", ""},
      {t / "real", "file.txt", ""},
      {t / "real", "own_file", (t / "real" / "own_file").native() + " is a link in a folder other users may change"},
      {t / "sticky", "own_file", ""},
      {t / "their_sticky", "own", (t / "their_sticky" / "own").native() + std::string(kChangeable)},
      // A folder only the walker may change, reached through one others may.
      {t / "open" / "kept", "own", (t / "open" / "kept" / "own").native() + std::string(kBelow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder / c.name);
    auto held = walk_to_folder(c.folder);
    ASSERT_TRUE(held) << held.error().message;
    test_support::LogCapture log;
    auto judged = link_followed_in(*held, c.name);
    EXPECT_EQ(held->below_changeable(), c.folder != t && c.folder != t / "sticky") << "as the walk left it";
    EXPECT_EQ(judged ? std::string() : judged.error().message, c.refusal);
    EXPECT_TRUE(judged || judged.error().refused);
    EXPECT_EQ(log.lines(), c.refusal.empty()
                               ? std::vector<std::string>{}
                               : std::vector<std::string>{"[paths] refused " + log_value((c.folder / c.name).native()) +
                                                          ": " + log_value(c.refusal)});
  }
  // A folder reached from a held one by its name alone is one more step of the same walk.
  auto root = walk_to_folder(t);
  auto open = walk_to_folder(t / "open");
  ASSERT_TRUE(root && open);
  auto safe = folder_in(*root, "safe");
  auto kept = folder_in(*open, "kept");
  auto sticky = folder_in(*root, "their_sticky");
  ASSERT_TRUE(safe && kept && sticky);
  EXPECT_FALSE(safe->below_changeable());
  EXPECT_TRUE(kept->below_changeable());
  EXPECT_TRUE(sticky->below_changeable());
  EXPECT_EQ(link_followed_in(*kept, "own").error().message,
            (t / "open" / "kept" / "own").native() + std::string(kBelow));
}

// A folder held before another user moved it below a folder they may change: a walk from it goes on from the
// folder held, as before, until ".." takes it up into theirs.
TEST_F(WalkedPaths, AWalkUpFromAHeldFolderPassesWhereItNowLies) {
  const fs::path& t = temp_.path;
  auto held = walk_to_folder(t / "safe");
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_FALSE(held->below_changeable());
  ASSERT_EQ(::seteuid(0), 0);
  fs::rename(t / "safe", t / "open" / "safe");
  ASSERT_EQ(::seteuid(kWalker), 0);
  auto again = walk_to_folder(*held, "again");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->identity(), held->identity());
  auto up = walk_to_folder(*held, "../safe/again");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message, (t / "safe" / "again").native() + std::string(kBelow));
}
}  // namespace
}  // namespace corvane::platform
