#include "config/staging_folders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "platform/private_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/work_folders.hpp"
#include "support/files.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::TempDir;

// The settings folder under a folder of the test's own (LOCALAPPDATA), restored afterwards.
class StagingFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("LOCALAPPDATA");
    if (previous != nullptr) previous_ = previous;
    ::setenv("LOCALAPPDATA", (temp_.path / "local").c_str(), 1);
  }
  void TearDown() override {
    if (previous_)
      ::setenv("LOCALAPPDATA", previous_->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }

  fs::path list_file() const { return app_settings_dir() / STAGING_FOLDERS_FILE; }
  fs::path folder(const std::string& name) const {
    fs::create_directories(temp_.path / name);
    return temp_.path / name;
  }

  TempDir temp_{"corvane-staging-folders"};
  std::optional<std::string> previous_;
};

std::vector<fs::path> folders_remembered() {
  std::vector<fs::path> out;
  for (const RememberedFolder& folder : remembered_staging_folders()) out.push_back(folder.folder);
  return out;
}

// A private folder in `folder` put on record, as the staged-file service's hook does: the folder is then
// remembered as the newest.
Status stage_in(const fs::path& folder) {
  return record_private_folder(folder, {1, 2, 0, ".corvane-" + platform::random_hex(8)}, true);
}

// A private folder of the user's own form in `folder`, held (locked) as a running writer holds its own.
struct HeldFolder {
  platform::FolderIdentity identity;
  int fd = -1;
};
HeldFolder held_private_folder(const fs::path& folder) {
  HeldFolder held;
  held.identity.name = ".corvane-" + platform::random_hex(8);
  fs::create_directory(folder / held.identity.name);
  ::chmod((folder / held.identity.name).c_str(), 0700);
  held.fd = ::open((folder / held.identity.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::flock(held.fd, LOCK_EX);
  struct stat st {};
  ::fstat(held.fd, &st);
  held.identity.device = st.st_dev;
  held.identity.inode = st.st_ino;
  return held;
}

TEST_F(StagingFolders, RememberedNewestLastOnceEachWithinTheBound) {
  const fs::path a = folder("a"), b = folder("b"), odd = folder("line\nbreak");
  for (const fs::path& f : {a, b, a, odd, odd}) ASSERT_TRUE(stage_in(f)) << f;
  EXPECT_EQ(folders_remembered(), (std::vector<fs::path>{b, a, odd}));
  struct stat st {};
  ASSERT_EQ(::stat(list_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only absolute paths a folder can have are taken, and only private folders' names.
  for (const std::string& refused : {std::string("relative/x"), std::string("/with") + '\0' + "nul"}) {
    EXPECT_FALSE(stage_in(refused)) << refused;
  }
  EXPECT_FALSE(record_private_folder(a, {1, 2, 0, "not-a-box"}, true));

  // The oldest make room.
  for (std::size_t i = 0; i < MAX_STAGING_FOLDERS; ++i) {
    ASSERT_TRUE(stage_in(temp_.path / ("n" + std::to_string(i))));
  }
  const auto kept = folders_remembered();
  ASSERT_EQ(kept.size(), MAX_STAGING_FOLDERS);
  EXPECT_EQ(kept.front(), temp_.path / "n0");
  EXPECT_EQ(kept.back(), temp_.path / ("n" + std::to_string(MAX_STAGING_FOLDERS - 1)));

  // A list file not of the program's making is read as far as it makes sense; a list of paths alone (as
  // older versions wrote it) is folders with nothing on record.
  const std::string box = ".corvane-0123456789abcdef";
  std::ofstream(list_file(), std::ios::trunc)
      << std::string("relative") + '\0' + a.native() + '\0' + "=1 2 0 " + box + '\0' + "=1 2 0 not-a-box" + '\0' +
             "+3 4 5 " + box + " relative" + '\0' + b.native() + '\0' + "/cut short";
  EXPECT_EQ(remembered_staging_folders(),
            (std::vector<RememberedFolder>{{a, {{1, 2, 0, box}}}, {b, {}}}));
}

// Once asked, every private folder the staged-file service makes is on record with its folder before a
// file is made in it, and while it lives; a folder remembered before keeps its place.
TEST_F(StagingFolders, EveryPrivateFolderIsOnRecordWhileItLives) {
  const fs::path earlier = folder("earlier"), exports = folder("exports"), project = folder("project");
  ASSERT_TRUE(stage_in(earlier));
  remember_staging_folders();
  ASSERT_TRUE(platform::write_file_atomic(exports / "clip_edit_export.mp4", "x", platform::FileAccess::shared));
  auto staged = platform::StagedFile::create(project / "scene_001.png", platform::FileAccess::shared);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_setting_file(app_settings_dir() / "flow-output-dir.txt", "/x"));

  // The settings folder is looked through at every start anyway.
  auto remembered = remembered_staging_folders();
  ASSERT_EQ(folders_remembered(), (std::vector<fs::path>{earlier, exports, project}));
  EXPECT_TRUE(remembered[1].recorded.empty()) << "its private folder is gone";
  ASSERT_EQ(remembered[2].recorded.size(), 1u);
  const platform::FolderIdentity& box = remembered[2].recorded[0];
  struct stat st {};
  ASSERT_EQ(::lstat((project / box.name).c_str(), &st), 0);
  EXPECT_EQ(std::pair(box.device, box.inode), std::pair(std::uint64_t{st.st_dev}, std::uint64_t{st.st_ino}));

  staged->discard();
  platform::set_staging_folder_hook(nullptr);
  EXPECT_TRUE(remembered_staging_folders()[2].recorded.empty());
}

// Start-up removes what a killed program left in a remembered folder: its private folder, by its record.
// Not a folder of the user's with the same name, mode and owner, not anything in a folder an older
// version remembered without records; folders that no longer are folders are forgotten.
TEST_F(StagingFolders, StartUpRemovesOnlyRecordedPrivateFolders) {
  const fs::path shared = folder("shared"), old = folder("old"), gone = folder("gone"), linked = folder("linked-to");
  auto user_folder = [](const fs::path& path) {
    fs::create_directories(path / "one" / "two");
    std::ofstream(path / "top.txt") << "0";
    std::ofstream(path / "one" / "middle.txt") << "1";
    std::ofstream(path / "one" / "two" / "deep.txt") << "2";
    ::chmod(path.c_str(), 0700);
  };
  user_folder(old / ".corvane-0123456789abcdef");
  fs::create_directory_symlink(linked, temp_.path / "link");
  ASSERT_TRUE(write_setting_file(list_file(), old.native() + '\0' + gone.native() + '\0' +
                                                  (temp_.path / "link").native() + '\0'));
  fs::remove_all(gone);

  // A program killed while it wrote in the shared folder.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    remember_staging_folders();
    auto staged = platform::StagedFile::create(shared / "export.mp4", platform::FileAccess::shared);
    if (!staged || !staged->write("half")) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto left = names_in(shared);
  ASSERT_EQ(left.size(), 1u);
  user_folder(shared / ".corvane-fedcba9876543210");  // the user's, renamed by another user

  EXPECT_EQ(remove_leftovers_in_staging_folders(), 1u);
  EXPECT_EQ(names_in(shared), std::vector<std::string>{".corvane-fedcba9876543210"});
  for (const fs::path& kept : {shared / ".corvane-fedcba9876543210", old / ".corvane-0123456789abcdef"}) {
    EXPECT_EQ(test_support::read_file(kept / "one" / "two" / "deep.txt"), "2") << kept;
  }
  EXPECT_EQ(remembered_staging_folders(), (std::vector<RememberedFolder>{{old, {}}, {shared, {}}}));
}

// The sweep forgets what it found gone while a running program records new private folders: no record
// made meanwhile is lost.
class StagingFoldersConcurrency : public StagingFolders {};

TEST_F(StagingFoldersConcurrency, RecordsMadeDuringASweepStay) {
  const fs::path shared = folder("shared");
  constexpr int kFolders = 40;
  std::vector<HeldFolder> held;
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    for (int i = 0; !done.load(); ++i) {
      (void)stage_in(temp_.path / ("gone-" + std::to_string(i)));
      (void)remove_leftovers_in_staging_folders();
    }
  });
  for (int i = 0; i < kFolders; ++i) {
    held.push_back(held_private_folder(shared));
    ASSERT_TRUE(record_private_folder(shared, held.back().identity, true));
  }
  done = true;
  sweeper.join();
  (void)remove_leftovers_in_staging_folders();
  std::vector<platform::FolderIdentity> expected;
  for (const HeldFolder& h : held) expected.push_back(h.identity);
  EXPECT_EQ(remembered_staging_folders(), (std::vector<RememberedFolder>{{shared, expected}}));
  for (const HeldFolder& h : held) ::close(h.fd);
}

// A folder made for this run in the temp folder goes whole, at exit or at the next start: what is staged
// there takes no place in the list.
TEST_F(StagingFolders, WhatIsStagedInAFolderMadeForTheRunIsNotRemembered) {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("TMPDIR", folder("tmp").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  remember_staging_folders();
  auto work = platform::work_folder();
  ASSERT_TRUE(work) << work.error().message;
  fs::create_directories(*work / "clip_edit_preview");
  const fs::path exports = folder("exports");
  for (const fs::path& file : {*work / "a.mp3", *work / "clip_edit_preview" / "b.mp4", exports / "c.mp4"}) {
    EXPECT_TRUE(platform::write_file_atomic(file, "x", platform::FileAccess::user_only)) << file;
  }
  platform::set_staging_folder_hook(nullptr);
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  EXPECT_EQ(folders_remembered(), std::vector<fs::path>{exports});
}

}  // namespace
}  // namespace corvane::config
