#include "platform/staged_leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/staged_files.hpp"
#include "support/files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

void age(const fs::path& file) {
  struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 600, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

// What start-up takes away: private folders and staged files nobody holds, and files written in place whose
// lock nobody holds; never one still held, anything under another name, a folder others may enter, a link,
// or a file reached through a link.
TEST(StagedLeftovers, ThoseNobodyHoldsAreRemoved) {
  test_support::TempDir dir("corvane-staged");
  const fs::path& d = dir.path;
  auto plant = [&](const std::string& name, const std::string& content) {
    std::ofstream(d / name) << content;
    age(d / name);
  };
  const fs::path outside = d.parent_path() / (d.filename().string() + "-outside.mp4");
  std::ofstream(outside) << "not ours to remove";
  const std::vector<std::pair<std::string, std::string>> removed{
      {".corvane-0123456789abcdef", "partial"},
      {".corvane-0123456789abcdef.mp4", "partial"},
      {"half-written.mp4", "partial"},
      {".corvane-fedcba9876543210.in-place", "half-written.mp4"},
      {".corvane-1111111111111111.in-place", "../" + outside.filename().string()},  // only the lock goes
  };
  const std::vector<std::string> other_names{
      ".corvane-0123456789ABCDEF",  // not the writer's pattern
      ".corvane-0123456789abcde",   // too short
      ".corvane-0123456789abcdef.toolongext",
      ".settings.txt.0123456789abcdef.tmp",  // someone else's form
      "finished.mp4",
  };
  for (const auto& [name, content] : removed) plant(name, content);
  for (const std::string& name : other_names) plant(name, "x");
  // Private folders: one a killed writer left (with what its child wrote, a link out among it), one open
  // to others and one with an extension in its name (neither is one of ours), one made a moment ago (its
  // writer may not have locked it yet).
  auto private_folder = [&](const std::string& name, fs::perms perms) {
    fs::create_directories(d / name / "nested");
    std::ofstream(d / name / "clip.mp4") << "partial";
    std::ofstream(d / name / "nested" / "pass.log") << "log";
    fs::create_symlink(outside, d / name / "escape");
    fs::permissions(d / name, perms, fs::perm_options::replace);
  };
  private_folder(".corvane-5555555555555555", fs::perms::owner_all);
  private_folder(".corvane-6666666666666666", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
  private_folder(".corvane-7777777777777777.mp4", fs::perms::owner_all);
  private_folder(".corvane-2222222222222223", fs::perms::owner_all);
  // Fresh: its writer may not have locked it yet.
  std::ofstream(d / ".corvane-2222222222222222.mp4") << "fresh";
  // Held by writers that still run.
  auto held = StagedFile::create(d / "held.mp4", FileAccess::shared);
  auto held_in_place = StagedFile::create_in_place(d / "held-in-place.mp4", FileAccess::shared);
  ASSERT_TRUE(held && held_in_place && *held_in_place);
  for (const std::string& name : names_in(d)) {
    if (name.starts_with(".corvane-") && !name.starts_with(".corvane-2222")) age(d / name);
  }
  // A link under a staged name, and a staged name reached through a linked folder.
  fs::create_symlink(d / "finished.mp4", d / ".corvane-3333333333333333.mp4");
  age(d / ".corvane-3333333333333333.mp4");
  fs::create_directory(d / "real");
  plant("real/.corvane-4444444444444444", "partial");
  fs::create_directory_symlink(d / "real", d / "linked");

  std::vector<std::string> expected;
  for (const std::string& name : names_in(d)) {
    if (std::none_of(removed.begin(), removed.end(), [&](const auto& r) { return r.first == name; }) &&
        name != ".corvane-5555555555555555") {
      expected.push_back(name);
    }
  }
  EXPECT_EQ(remove_staged_files_by_name(d), 5u);
  EXPECT_EQ(remove_staged_files_by_name(d / "linked"), 0u);
  EXPECT_EQ(names_in(d), expected);
  EXPECT_TRUE(fs::exists(d / "real" / ".corvane-4444444444444444"));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);
  EXPECT_TRUE(held->publish());
  EXPECT_TRUE(fs::exists(d / "held.mp4"));
}

// A staged name proves something only where nobody else can give an entry that name: in a folder
// others may write, unless it is sticky (then they cannot rename what is ours).
// What the sweep removes by name from a folder of this mode holding one staged leftover, the folder being
// `owner`'s when one is given.
std::size_t removed_by_name(fs::perms mode, std::optional<uid_t> owner = std::nullopt) {
  test_support::TempDir dir("corvane-staged");
  const fs::path folder = dir.path / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / ".corvane-0123456789abcdef.mp4") << "partial";
  age(folder / ".corvane-0123456789abcdef.mp4");
  if (owner && ::chown(folder.c_str(), *owner, *owner) != 0) ADD_FAILURE() << "could not give the folder away";
  fs::permissions(folder, mode, fs::perm_options::replace);
  return remove_staged_files_by_name(folder);
}

TEST(StagedLeftovers, ByNameOnlyWhereNobodyElseCanRenameThem) {
  const struct {
    fs::perms mode;
    std::size_t removed;
  } cases[] = {{fs::perms::owner_all, 1},
               {fs::perms::owner_all | fs::perms::group_all, 0},
               {fs::perms::all, 0},
               {fs::perms::all | fs::perms::sticky_bit, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.mode));
    EXPECT_EQ(removed_by_name(c.mode), c.removed);
  }
}

// Another user's folder is theirs to change, sticky or not: its owner may rename anything in it.
TEST(StagedLeftovers, NothingByNameInAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  for (const fs::perms mode : {fs::perms::all | fs::perms::sticky_bit, fs::perms::owner_all}) {
    SCOPED_TRACE(static_cast<unsigned>(mode));
    EXPECT_EQ(removed_by_name(mode, 65534), 0u);
  }
}

// In a folder that others may write, only a private folder whose identity is on record is removed, and
// only while that very folder bears the name and nobody holds it. A folder of the user's given the name
// (same mode, same owner) is left whole, however deep its files lie.
TEST(StagedLeftovers, OnlyARecordedPrivateFolderIsRemoved) {
  test_support::TempDir dir("corvane-staged");
  const fs::path& d = dir.path;
  const fs::path outside = d / "outside.txt";
  std::ofstream(outside) << "not ours to remove";
  auto folder_with_files = [&](const fs::path& folder) {
    fs::create_directories(folder / "one" / "two");
    std::ofstream(folder / "top.txt") << "0";
    std::ofstream(folder / "one" / "middle.txt") << "1";
    std::ofstream(folder / "one" / "two" / "deep.txt") << "2";
    fs::create_symlink(outside, folder / "one" / "escape");
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  };
  auto recorded = [&](const std::string& name) {
    folder_with_files(d / name);
    return test_support::folder_identity(d / name);
  };
  const FolderIdentity left = recorded(".corvane-1111111111111111");  // a killed writer's
  const FolderIdentity held = recorded(".corvane-2222222222222222");  // a running writer's
  const int holder = ::open((d / held.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // Ours moved away, and the user's own folder renamed to its name.
  const FolderIdentity moved = recorded(".corvane-3333333333333333");
  fs::rename(d / moved.name, d / "moved-away");
  folder_with_files(d / "mydocs");
  fs::rename(d / "mydocs", d / moved.name);
  folder_with_files(d / ".corvane-4444444444444444");  // never recorded
  const std::vector<RecordedFolder> removed_and_gone{RecordedFolder::removed, RecordedFolder::kept,
                                                     RecordedFolder::gone, RecordedFolder::gone};
  EXPECT_EQ(remove_recorded_private_folders(d, {left, held, moved, {1, 2, 0, ".corvane-5555555555555555"}}),
            removed_and_gone);
  EXPECT_EQ(names_in(d), (std::vector<std::string>{".corvane-2222222222222222", ".corvane-3333333333333333",
                                                   ".corvane-4444444444444444", "moved-away", "outside.txt"}));
  for (const char* folder : {".corvane-3333333333333333", ".corvane-4444444444444444", ".corvane-2222222222222222"}) {
    EXPECT_EQ(read_file(d / folder / "one" / "two" / "deep.txt"), "2") << folder;
    EXPECT_EQ(read_file(d / folder / "top.txt"), "0") << folder;
  }
  EXPECT_EQ(read_file(outside), "not ours to remove");

  // Where the file system keeps when a folder was made, an inode number given to a new folder after ours
  // went does not make it ours.
  if (left.born_ns != 0) {
    FolderIdentity reborn = recorded(left.name);
    reborn.born_ns -= 1;
    EXPECT_EQ(remove_recorded_private_folders(d, {reborn}), std::vector{RecordedFolder::gone});
    EXPECT_TRUE(fs::exists(d / left.name / "one" / "two" / "deep.txt"));
  }
  ::close(holder);
  EXPECT_EQ(remove_recorded_private_folders(d, {held}), std::vector{RecordedFolder::removed});
  EXPECT_EQ(remove_recorded_private_folders(d / "gone", {held}), std::vector{RecordedFolder::gone});
}

}  // namespace
}  // namespace corvane::platform
