#include "config/staging_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.hpp"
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

TEST_F(StagingFolders, RememberedNewestLastOnceEachWithinTheBound) {
  const fs::path a = folder("a"), b = folder("b"), odd = folder("line\nbreak");
  for (const fs::path& f : {a, b, a, odd, odd}) ASSERT_TRUE(remember_staging_folder(f)) << f;
  EXPECT_EQ(remembered_staging_folders(), (std::vector<fs::path>{b, a, odd}));
  struct stat st {};
  ASSERT_EQ(::stat(list_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only absolute paths a folder can have are taken.
  for (const std::string& refused : {std::string("relative/x"), std::string("/with") + '\0' + "nul"}) {
    EXPECT_FALSE(remember_staging_folder(refused)) << refused;
  }

  // The oldest make room.
  for (std::size_t i = 0; i < MAX_STAGING_FOLDERS; ++i) {
    ASSERT_TRUE(remember_staging_folder(temp_.path / ("n" + std::to_string(i))));
  }
  const auto kept = remembered_staging_folders();
  ASSERT_EQ(kept.size(), MAX_STAGING_FOLDERS);
  EXPECT_EQ(kept.front(), temp_.path / "n0");
  EXPECT_EQ(kept.back(), temp_.path / ("n" + std::to_string(MAX_STAGING_FOLDERS - 1)));

  // A list file not of the program's making is read as far as it makes sense.
  std::ofstream(list_file(), std::ios::trunc) << std::string("relative") + '\0' + a.native() + '\0' + "/cut short";
  EXPECT_EQ(remembered_staging_folders(), std::vector<fs::path>{a});
}

// Once asked, the staged-file service has every folder it stages into remembered before the file is made.
TEST_F(StagingFolders, EveryFolderStagedIntoIsRemembered) {
  remember_staging_folders();
  const fs::path exports = folder("exports"), project = folder("project");
  ASSERT_TRUE(platform::write_file_atomic(exports / "clip_edit_export.mp4", "x", platform::FileAccess::shared));
  auto staged = platform::StagedFile::create(project / "scene_001.png", platform::FileAccess::shared);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_setting_file(app_settings_dir() / "flow-output-dir.txt", "/x"));
  platform::set_staging_folder_hook(nullptr);
  // The settings folder is looked through at every start anyway.
  EXPECT_EQ(remembered_staging_folders(), (std::vector<fs::path>{exports, project}));
}

// Start-up looks through every remembered folder as the staged-file service's sweep does, and forgets the
// ones that are no longer folders.
TEST_F(StagingFolders, StartUpRemovesLeftoversThereAndForgetsWhatIsGone) {
  const fs::path kept = folder("kept"), gone = folder("gone"), linked = folder("linked-to");
  auto leftover = [](const fs::path& dir, const std::string& name) {
    fs::create_directory(dir / name);
    std::ofstream(dir / name / "clip_edit_export.mp4") << "half";
    ::chmod((dir / name).c_str(), 0700);
  };
  leftover(kept, ".corvane-0123456789abcdef");
  leftover(linked, ".corvane-fedcba9876543210");
  std::ofstream(kept / ".corvane-notes") << "someone's own";
  fs::create_directory_symlink(linked, temp_.path / "link");
  for (const fs::path& f : {kept, gone, temp_.path / "link"}) ASSERT_TRUE(remember_staging_folder(f));
  fs::remove_all(gone);

  EXPECT_EQ(remove_leftovers_in_staging_folders(std::chrono::seconds(0)), 1u);
  EXPECT_EQ(names_in(kept), std::vector<std::string>{".corvane-notes"});
  EXPECT_EQ(names_in(linked), std::vector<std::string>{".corvane-fedcba9876543210"});
  EXPECT_EQ(remembered_staging_folders(), std::vector<fs::path>{kept});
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
  EXPECT_EQ(remembered_staging_folders(), std::vector<fs::path>{exports});
}

}  // namespace
}  // namespace corvane::config
