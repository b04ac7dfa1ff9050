// The program's own folders against files a page names: the same file refused however it is named,
// files beside the folders read as usual.
#include "config/own_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// Points four environment variables into a temporary tree and saves their earlier values so that
// TearDown can put each back, set or unset.
class OwnFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt so TearDown unsets it instead of setting it to empty
      // text.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The settings base is reached through a link: the folder is known by its real place all the same.
    fs::create_directories(root() / "local");
    // LOCALAPPDATA below names the link, not the real folder, so refusing a file named by its real
    // place shows that links are resolved before folders are compared.
    fs::create_directory_symlink(root() / "local", root() / "local-link");
    ::setenv("LOCALAPPDATA", (root() / "local-link").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
    ::setenv("HOME", (root() / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  const fs::path& root() const { return dir_.path; }
  // Creates the file and its parent folders with the content "secret", so an opened file can be
  // recognised by reading it back.
  fs::path put(const fs::path& relative) const {
    const fs::path file = root() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "secret";
    return file;
  }

 private:
  test_support::TempDir dir_{"corvane-own-folders"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(OwnFolders, WebViewFoldersFollowTheXdgFolders) {
  // The web view folders are the XDG data and cache folders with the application identifier
  // appended.
  EXPECT_EQ(web_data_dir(), root() / "data" / "com.harborlane.desktop");
  EXPECT_EQ(web_cache_dir(), root() / "cache" / "com.harborlane.desktop");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: not counted
  // With XDG_DATA_HOME unset and XDG_CACHE_HOME relative, both fall back under HOME, to
  // .local/share and .cache.
  EXPECT_EQ(web_data_dir(), root() / "home" / ".local/share" / "com.harborlane.desktop");
  EXPECT_EQ(web_cache_dir(), root() / "home" / ".cache" / "com.harborlane.desktop");
}

TEST_F(OwnFolders, PageFilesInTheProgramsFoldersAreRefusedHoweverNamed) {
  // The token is made at the real settings place; the first case below asks for it through the
  // link set up in SetUp.
  const fs::path token = put("local/Corvane/flow-bridge-token.txt");
  put("data/com.harborlane.desktop/cookies.sqlite");
  put("cache/com.harborlane.desktop/WebKitCache/Version 16/Records/x/Resource/0a1b");
  fs::create_directory_symlink(root() / "local" / "Corvane", root() / "to-settings");
  fs::create_symlink(token, root() / "token-link.png");
  // This folder's name begins like the settings folder but names another folder, so it must open:
  // the check has to compare whole path components, not text prefixes.
  const fs::path beside = put("local/Corvane-old/flow-bridge-token.txt");
  const fs::path fifo = root() / "fifo.png";
  // A FIFO with an image name: opening it for reading would block until a writer appears, so the
  // expected refusal is by file type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Refusals carry the library's text for permission denied, so the expected message matches the
  // platform's wording.
  const std::string denied = std::make_error_code(std::errc::permission_denied).message();
  struct Case {
    const char* name;
    fs::path path;
    std::string error;  // empty: opened
  };
  // Each way of naming a protected file: through the link, by its real place, in the web data and
  // cache folders, through a link to the folder, through a link to the file with an image name,
  // and through a path with .. and . segments; each resolves into the program's folders.
  const std::vector<Case> cases{
      {"the bridge token", root() / "local-link/Corvane/flow-bridge-token.txt", denied},
      {"the token by its real place", token, denied},
      {"the cookie store", root() / "data/com.harborlane.desktop/cookies.sqlite", denied},
      {"a cache entry", root() / "cache/com.harborlane.desktop/WebKitCache/Version 16/Records/x/Resource/0a1b", denied},
      {"a link to the settings folder", root() / "to-settings/flow-bridge-token.txt", denied},
      {"a link to the token", root() / "token-link.png", denied},
      {"a path with ..", root() / "data/../local/./Corvane/../Corvane/flow-bridge-token.txt", denied},
      {"a folder beside with a longer name", beside, ""},
      {"a FIFO, refused without waiting for a writer", fifo, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_page_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().message;
      // A successful result carries the location that was opened; reading it back proves the real
      // file was reached.
      EXPECT_EQ(test_support::read_file(opened->location), "secret");
    } else {
      ASSERT_FALSE(opened);
      // The error text is compared exactly, not by search.
      EXPECT_EQ(opened.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace corvane::config
