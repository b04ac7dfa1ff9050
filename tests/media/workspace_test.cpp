/*
 * Tests Workspace, which opens a named folder under a parent, brings it down to owner-only, and
 * hands out files whose names come from a millisecond stamp. open refuses links, plain files and
 * folders that another user owns. working and cached choose their parent from environment
 * variables. create_stamped passes over names that are already taken and removes any file that is
 * dropped without publish. unique_stamp_ms is also checked for distinct values across threads.
 * Each fixture test works in a temp folder named by the process id, removed in TearDown.
 */
#include "media/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::media {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits, and reads the entry itself rather than the target of a link.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

// Wall-clock milliseconds, on the same scale as the stamps, used to bound them from both sides.
std::uint64_t clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = fs::temp_directory_path() / ("corvane-workspace-" + std::to_string(::getpid()));
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }
  fs::path parent_;
};

TEST_F(WorkspaceTest, MakesAPrivateFolderAndClosesAnOpenOneOfOurs) {
  auto made = Workspace::open(parent_, "clip_edit_preview");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->path(), parent_ / "clip_edit_preview");
  // owner_all alone is mode 0700: group and others get no access.
  EXPECT_EQ(mode_of(made->path()), fs::perms::owner_all);

  // Made by hand (or by an older version) with the usual mode: used, and closed to others.
  const auto open_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec;
  // Each folder starts world-writable with a file inside. open must keep the contents and still
  // bring the mode down to owner-only.
  for (const char* name : {"clip_edit_preview", "loose"}) {
    SCOPED_TRACE(name);
    fs::create_directories(parent_ / name);
    fs::permissions(parent_ / name, open_mode | fs::perms::others_write);
    std::ofstream(parent_ / name / "kept.mp4") << "earlier";
    auto opened = Workspace::open(parent_, name);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(mode_of(opened->path()), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(opened->path() / "kept.mp4"));
  }
}

TEST_F(WorkspaceTest, RefusesALinkAFileOrAnotherUsersFolder) {
  const fs::path target = parent_ / "elsewhere";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  fs::create_directory_symlink(target, parent_ / "link");
  std::ofstream(parent_ / "file") << "x";
  // Another user's folder: made here when we may give it away, else a folder that is root's alone.
  fs::path foreign_parent = parent_;
  std::string foreign = "foreign";
  // Only a run as root can give a folder away with chown. Other runs point at /root, which root
  // owns.
  if (::geteuid() == 0) {
    fs::create_directory(parent_ / foreign);
    fs::permissions(parent_ / foreign, fs::perms::owner_all);
    ASSERT_EQ(::chown((parent_ / foreign).c_str(), 65534, 65534), 0);
  } else {
    foreign_parent = "/";
    foreign = "root";
  }
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {parent_, "link"}, {parent_, "file"}, {foreign_parent, foreign}};
  for (const auto& [where, name] : cases) {
    SCOPED_TRACE(name);
    auto opened = Workspace::open(where, name);
    ASSERT_FALSE(opened);
    // Each refusal must name the entry it turned down.
    EXPECT_NE(opened.error().message.find(name), std::string::npos) << opened.error().message;
  }
}

TEST_F(WorkspaceTest, StampedFilesNeverCollideOrTakeOverANameAndGoUnlessKept) {
  auto workspace = Workspace::open(parent_, "clip_edit_preview");
  ASSERT_TRUE(workspace) << workspace.error().message;
  // The callback turns a stamp into a file name, and create_stamped supplies the stamp.
  auto name_for = [](std::uint64_t ms) { return "longform_preview_" + std::to_string(ms) + ".mp4"; };

  const std::uint64_t before = clock_ms();
  auto first = workspace->create_stamped(name_for);
  auto second = workspace->create_stamped(name_for);
  const std::uint64_t after = clock_ms();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->file.path(), second->file.path());
  EXPECT_LT(first->stamp, second->stamp);
  EXPECT_GE(first->stamp, before);
  // The bound allows one millisecond past the clock reading taken after both calls.
  EXPECT_LE(second->stamp, after + 1);
  EXPECT_EQ(first->file.path(), workspace->path() / name_for(first->stamp));
  // Stamped files are created 0600: read and write for the owner only.
  EXPECT_EQ(mode_of(first->file.path()), fs::perms::owner_read | fs::perms::owner_write);

  // Names another program took, with a file or a link to elsewhere, are passed over.
  const std::uint64_t next = unique_stamp_ms() + 1;
  for (std::uint64_t ms = next; ms < next + 20; ++ms) {
    if (ms % 2 == 0) {
      std::ofstream(workspace->path() / name_for(ms)) << "theirs";
    } else {
      fs::create_symlink(parent_ / "victim.mp4", workspace->path() / name_for(ms));
    }
  }
  auto third = workspace->create_stamped(name_for);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_GE(third->stamp, next + 20);
  EXPECT_EQ(fs::file_size(third->file.path()), 0u);
  // The links were never followed, so their target was never created.
  EXPECT_FALSE(fs::exists(parent_ / "victim.mp4"));
  // Names that are empty, .. or hold a slash must all make create_stamped fail.
  for (const char* name : {"", "..", "a/b.mp4"}) {
    EXPECT_FALSE(workspace->create_stamped([name](std::uint64_t) { return std::string(name); })) << name;
  }

  // Kept only when published.
  ASSERT_TRUE(second->file.publish());
  // Reassigning first below destroys the earlier file object without publish, which must remove
  // its file. The published second file must stay at its target.
  const fs::path dropped = first->file.path();
  const fs::path kept = second->file.target();
  first = workspace->create_stamped(name_for);  // the first one is dropped unpublished
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
}

// Where older versions worked, under fixed names in the shared temp folder, another user may hold those
// names first: a folder of theirs, a link, a file. The program's folders are elsewhere now.
TEST_F(WorkspaceTest, NamesTakenInTheTempFolderStopNothing) {
  // Saves the three variables this test changes, unset ones included, so the loop at the end can
  // put them back.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const fs::path temp = parent_ / "tmp";
  const fs::path elsewhere = parent_ / "elsewhere";
  fs::create_directories(temp);
  fs::create_directories(elsewhere);
  // Mode 1777, world-writable with the sticky bit like a shared temp folder, and set as TMPDIR
  // below.
  fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
  // Three entries take the plain names first: a folder owned by another id when run as root, a
  // link to another folder, and a plain file.
  fs::create_directory(temp / "clip_edit_preview");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((temp / "clip_edit_preview").c_str(), 65534, 65534), 0);
  }
  fs::create_directory_symlink(elsewhere, temp / "shopping_gemini_video_proxy");
  std::ofstream(temp / "corvane") << "theirs";
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (parent_ / "cache").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");

  // With XDG_RUNTIME_DIR unset, the working folder goes into a run folder with a 16-hex-digit
  // suffix under TMPDIR. cached goes under XDG_CACHE_HOME, so neither uses the names taken in
  // TMPDIR.
  auto previews = Workspace::working("clip_edit_preview");
  auto proxies = Workspace::cached("shopping_gemini_video_proxy");
  ASSERT_TRUE(previews) << previews.error().message;
  ASSERT_TRUE(proxies) << proxies.error().message;
  EXPECT_TRUE(
      std::regex_match(previews->path().parent_path().filename().native(), std::regex("corvane-run-[0-9a-f]{16}")))
      << previews->path();
  EXPECT_EQ(previews->path().parent_path().parent_path(), temp);
  EXPECT_EQ(proxies->path(), parent_ / "cache" / "corvane" / "shopping_gemini_video_proxy");
  auto file = previews->create_stamped([](std::uint64_t ms) { return std::to_string(ms) + ".mp4"; });
  ASSERT_TRUE(file) << file.error().message;
  // Both must stay empty: nothing was written through the link or into the other owner's folder.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(temp / "clip_edit_preview"));

  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

// Four threads take 100 stamps each. The set of all stamps must hold 400 values, so no two calls,
// in the same thread or in different ones, gave the same stamp.
TEST(WorkspaceConcurrency, StampsFromManyThreadsAreAllDistinct) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::vector<std::uint64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stamps, t] {
      for (int i = 0; i < kEach; ++i) stamps[t].push_back(unique_stamp_ms());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& list : stamps) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace corvane::media
