/*
 * Tests write_file_atomic and AtomicFile. A replacing write leaves the new contents whole, with
 * the permission bits chosen by FileAccess. A symlink at the target name is itself replaced, not
 * followed. A failed write, or an AtomicFile dropped without commit, leaves the target as it was.
 * Each test works in its own TempDir, and names_in lists the folder to show that no temporary file
 * stays behind.
 */
#include "platform/atomic_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

// lstat reports the link itself rather than its target, and the mask keeps only the permission and
// special bits; if lstat fails, st stays zeroed and the result is 0.
unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AtomicFiles, ReplaceWholeWithTheModeAsked) {
  test_support::TempDir dir("corvane-atomic");
  // Fixes the mask for these writes so the modes checked below do not depend on the mask the
  // runner inherited; it is restored before the checks.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(dir.path / "secret", "old", FileAccess::user_only));
  ASSERT_TRUE(write_file_atomic(dir.path / "secret", "new", FileAccess::user_only));
  ASSERT_TRUE(write_file_atomic(dir.path / "image.png", "png", FileAccess::shared));
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir.path / "secret"), "new");
  EXPECT_EQ(mode_of(dir.path / "secret"), 0600u);
  EXPECT_EQ(mode_of(dir.path / "image.png"), 0644u);

  // A link planted under the name is replaced, and what it pointed at is left alone.
  std::ofstream(dir.path / "elsewhere") << "keep";
  fs::create_symlink(dir.path / "elsewhere", dir.path / "link");
  ASSERT_TRUE(write_file_atomic(dir.path / "link", "written", FileAccess::shared));
  EXPECT_FALSE(fs::is_symlink(dir.path / "link"));
  EXPECT_EQ(read_file(dir.path / "link"), "written");
  EXPECT_EQ(read_file(dir.path / "elsewhere"), "keep");
  // Four names only: after four successful writes, no temporary file is left in the folder.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"elsewhere", "image.png", "link", "secret"}));
}

TEST(AtomicFiles, FailuresLeaveTheTargetAndNoTemporaryFile) {
  test_support::TempDir dir("corvane-atomic");
  auto missing = write_file_atomic(dir.path / "no-folder" / "a", "x", FileAccess::shared);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  fs::create_directory(dir.path / "folder");
  auto over_folder = write_file_atomic(dir.path / "folder", "x", FileAccess::shared);
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().message, "Is a directory");

  std::ofstream(dir.path / "kept") << "earlier";
  {
    // The temporary file lives beside the target, in the same folder, as the next checks show.
    auto unfinished = AtomicFile::create(dir.path / "kept", FileAccess::shared);
    ASSERT_TRUE(unfinished);
    ASSERT_TRUE(unfinished->write("half"));
    EXPECT_EQ(unfinished->temporary_path().parent_path(), dir.path);
    EXPECT_TRUE(fs::exists(unfinished->temporary_path()));
  }  // never committed
  EXPECT_EQ(read_file(dir.path / "kept"), "earlier");
  // Leaving the scope uncommitted removed the temporary, and the two failed writes above left
  // nothing behind either.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder", "kept"}));
}

}  // namespace
}  // namespace corvane::platform
