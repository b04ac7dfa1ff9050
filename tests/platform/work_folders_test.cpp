#include "platform/work_folders.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_identity.hpp"
#include "support/files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-work-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    temp_ = folder("tmp", fs::perms::all);
    ::setenv("TMPDIR", temp_.c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder(const std::string& relative, fs::perms mode = fs::perms::owner_all) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path);
    fs::permissions(path, mode, fs::perm_options::replace);
    return path;
  }

  // The names in the temp folder that are run folders' names.
  std::vector<std::string> run_folders() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      const std::string name = entry.path().filename().native();
      if (std::regex_match(name, std::regex("corvane-run-[0-9a-f]{16}"))) out.push_back(name);
    }
    return out;
  }

  // The exit status of `body` run in a child process of its own (whose run folders are its own).
  static int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static bool is_private(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
  }

  fs::path root_;
  fs::path temp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WorkFolders, TheRuntimeFoldersOwnWhenTheRuntimeFolderIsOursAloneElseOneMadeForTheRun) {
  const fs::path elsewhere = folder("elsewhere");
  fs::create_directory_symlink(elsewhere, root_ / "runtime-link");
  folder("runtime-with-link");
  fs::create_directory_symlink(elsewhere, root_ / "runtime-with-link" / "corvane");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder("runtime-foreign").c_str(), 65534, 65534), 0);
  }

  struct Case {
    std::string runtime;  // empty: unset
    bool used;            // runtime/corvane is the working folder
  };
  std::vector<Case> cases = {
      {"", false},
      {(root_ / "runtime").native(), true},
      {folder("runtime-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec).native(), false},
      {(root_ / "runtime-link").native(), false},
      {(root_ / "runtime-with-link").native(), false},
      {"runtime", false},  // not absolute
      {(root_ / "missing").native(), false},
  };
  folder("runtime");
  if (::geteuid() == 0) cases.push_back({(root_ / "runtime-foreign").native(), false});

  std::optional<fs::path> run_folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime);
    if (c.runtime.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    auto work = work_folder();
    ASSERT_TRUE(work) << work.error().message;
    EXPECT_TRUE(is_private(*work)) << *work;
    if (c.used) {
      EXPECT_EQ(*work, fs::path(c.runtime) / "corvane");
      continue;
    }
    // One folder for the whole run.
    EXPECT_EQ(work->parent_path(), temp_);
    if (run_folder) {
      EXPECT_EQ(*work, *run_folder);
    }
    run_folder = *work;
  }
  EXPECT_EQ(run_folders().size(), 1u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(in_run_folder(fs::absolute(*run_folder) / "clip_edit_preview"));
  EXPECT_FALSE(in_run_folder(temp_));
  EXPECT_FALSE(in_run_folder(root_ / "runtime" / "corvane"));

  // Removed by someone else (a cleaner of old temp files): a new one takes its place.
  fs::remove_all(*run_folder);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto again = work_folder();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(*again, *run_folder);
  EXPECT_EQ(again->parent_path(), temp_);
}

TEST_F(WorkFolders, CachesLiveInTheCacheFolderBesideTheWebViewsOne) {
  struct Case {
    std::optional<std::string> cache;  // XDG_CACHE_HOME; nullopt: unset
    bool home;                         // HOME set
    std::optional<fs::path> expected;  // nullopt: the working folder
  };
  const Case cases[] = {
      {(root_ / "xdg-cache").native(), true, root_ / "xdg-cache" / "corvane"},
      {std::nullopt, true, root_ / "home" / ".cache" / "corvane"},
      {"relative/cache", true, root_ / "home" / ".cache" / "corvane"},
      {std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache.value_or("unset"));
    if (c.cache)
      ::setenv("XDG_CACHE_HOME", c.cache->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    if (c.home)
      ::setenv("HOME", (root_ / "home").c_str(), 1);
    else
      ::unsetenv("HOME");
    EXPECT_EQ(cache_folder_location(), c.expected);
    auto cache = cache_folder();
    ASSERT_TRUE(cache) << cache.error().message;
    EXPECT_EQ(*cache, c.expected ? *c.expected : *work_folder());
    EXPECT_TRUE(is_private(*cache)) << *cache;
  }

  // A link in place of the program's cache folder is refused, with the folder's path.
  const fs::path elsewhere = folder("elsewhere");
  ::setenv("XDG_CACHE_HOME", folder("linked-cache").c_str(), 1);
  fs::create_directory_symlink(elsewhere, root_ / "linked-cache" / "corvane");
  auto refused = cache_folder();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find((root_ / "linked-cache" / "corvane").native()), std::string::npos)
      << refused.error().message;
}

TEST_F(WorkFolders, ARunsFolderGoesAtItsExitOrWhenItWasKilledAtTheNextStartAndNothingElseDoes) {
  // A run that ends as the program does removes its folder with what it holds, and makes no other.
  EXPECT_EQ(in_child([] {
              auto work = work_folder();
              if (!work) return 1;
              fs::create_directories(*work / "clip_edit_preview" / "deeper");
              std::ofstream(*work / "clip_edit_preview" / "longform_preview_1.mp4") << "preview";
              remove_run_folders();
              return work_folder() ? 2 : 0;
            }),
            0);
  EXPECT_TRUE(run_folders().empty());

  // A run that was killed leaves its folder.
  ASSERT_EQ(in_child([] {
              auto work = work_folder();
              if (!work) return 1;
              fs::create_directories(*work / "clip_edit_preview");
              std::ofstream(*work / "clip_edit_preview" / "longform_preview_2.mp4") << "preview";
              return 0;
            }),
            0);
  ASSERT_EQ(run_folders().size(), 1u);
  const fs::path killed = temp_ / run_folders().front();

  // Look-alikes: a folder of the user's that someone renamed to such a name (no mark), one holding a mark
  // copied from a run folder, one whose mark is right but that others may open, one marked in a form the
  // program no longer writes, a link to the killed run's folder, and the folder of a run still going
  // (this one's).
  auto look_alike = [&](const char* hex) {
    const fs::path path = temp_ / (std::string("corvane-run-") + hex);
    fs::create_directories(path / "sub");
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(path / "sub" / "mine.txt") << "the user's";
    return path;
  };
  const fs::path renamed = look_alike("0123456789abcdef");
  const fs::path copied = look_alike("1123456789abcdef");
  fs::copy_file(killed / ".corvane-run", copied / ".corvane-run");
  const fs::path open = look_alike("2123456789abcdef");
  std::ofstream(open / ".corvane-run") << identity_text(test_support::folder_identity(open));
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path older = look_alike("4123456789abcdef");
  struct stat st {};
  ASSERT_EQ(::stat(older.c_str(), &st), 0);
  std::ofstream(older / ".corvane-run") << st.st_dev << ":" << st.st_ino;
  const fs::path link = temp_ / "corvane-run-3123456789abcdef";
  fs::create_directory_symlink(killed, link);
  auto running = work_folder();
  ASSERT_TRUE(running) << running.error().message;
  const fs::path running_file = *running / "clip_edit_preview" / "longform_preview_3.mp4";
  fs::create_directories(running_file.parent_path());
  std::ofstream(running_file) << "in use";

  // The link is passed over, not followed: the folder it leads to goes by its own name.
  EXPECT_EQ(remove_leftover_run_folders(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(killed)));
  EXPECT_TRUE(fs::is_symlink(link));
  for (const fs::path& kept : {renamed, copied, open, older}) {
    EXPECT_TRUE(fs::exists(kept / "sub" / "mine.txt")) << kept;
  }
  EXPECT_TRUE(fs::exists(running_file));
}

}  // namespace
}  // namespace corvane::platform
