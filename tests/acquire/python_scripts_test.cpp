/*
 * Tests how locate_youtube_script finds a script: fixed places under the resource tree before a
 * walk of it, the development checkout in a development build, and a cache for trees marked as
 * fixed. find_file_recursive and find_files_recursive are checked for ending on link cycles and
 * for answering the first regular file in listing order. Each test builds its trees from short
 * text entries under the FakeChildren folder. The fixture clears CORVANE_DEV_SOURCE_DIR so the
 * machine's value cannot steer the search.
 */
#include "acquire/python_scripts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace corvane::acquire {
namespace {

using namespace testing;

// A resource tree R and a development checkout, built per case.
class ScriptSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = getenv("CORVANE_DEV_SOURCE_DIR")) saved_dev_ = value;
    unsetenv("CORVANE_DEV_SOURCE_DIR");
  }
  void TearDown() override {
    if (saved_dev_)
      setenv("CORVANE_DEV_SOURCE_DIR", saved_dev_->c_str(), 1);
    else
      unsetenv("CORVANE_DEV_SOURCE_DIR");
  }

  fs::path resources() const { return fakes_.dir() / "resources"; }
  fs::path checkout() const { return fakes_.dir() / "checkout"; }

  // "a/b.py" a file, "a/b/" a folder, "a/b -> target" a link.
  void build(const fs::path& root, const std::vector<std::string>& entries) const {
    // Removed first, so each case sees only its own entries.
    fs::remove_all(root);
    fs::create_directories(root);
    for (const std::string& entry : entries) {
      // The text after " -> " (four characters) is the link target, stored as written and so taken
      // relative to the link's folder: "a/1 -> .." makes a/1 point at R.
      if (const auto arrow = entry.find(" -> "); arrow != std::string::npos) {
        const fs::path link = root / entry.substr(0, arrow);
        fs::create_directories(link.parent_path());
        fs::create_symlink(entry.substr(arrow + 4), link);
      } else if (entry.ends_with('/')) {
        fs::create_directories(root / entry);
      } else {
        fs::create_directories((root / entry).parent_path());
        // The contents never matter; only being a regular file does.
        std::ofstream(root / entry) << "print('{}')\n";
      }
    }
  }

  FakeChildren fakes_;
  std::optional<std::string> saved_dev_;
};

TEST_F(ScriptSearch, ResourceTreeOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> tree;
    std::optional<std::string> expected;  // relative to R
  };
  const std::string file = "youtube_search.py";
  // The expected order is "_up_/_up_/renderer/youtube_analysis", then "renderer/youtube_analysis",
  // then "youtube_analysis", then R itself, then a walk. Names must match in letter case, and a
  // folder or a broken link bearing the name is passed over.
  const std::vector<Case> cases = {
      {"the installed place", {"youtube_analysis/" + file}, "youtube_analysis/" + file},
      {"the checkout layout comes first",
       {"youtube_analysis/" + file, "_up_/_up_/renderer/youtube_analysis/" + file},
       "_up_/_up_/renderer/youtube_analysis/" + file},
      {"renderer before the installed place",
       {"youtube_analysis/" + file, "renderer/youtube_analysis/" + file},
       "renderer/youtube_analysis/" + file},
      {"directly in R", {file}, file},
      {"under a nested resources folder",
       {"resources/renderer/youtube_analysis/" + file},
       "resources/renderer/youtube_analysis/" + file},
      {"deeper copy found by the walk", {"x/y/z/" + file, "x/other.py"}, "x/y/z/" + file},
      {"a link to a file counts",
       {"store/real.py", "youtube_analysis/" + file + " -> ../store/real.py"},
       "youtube_analysis/" + file},
      {"a folder named like the script is never the script",
       {"youtube_analysis/" + file + "/", "deep/" + file},
       "deep/" + file},
      {"a folder alone", {"youtube_analysis/" + file + "/", "x/" + file + "/"}, std::nullopt},
      {"another letter case", {"x/YouTube_Search.py"}, std::nullopt},
      {"a broken link", {"x/" + file + " -> missing.py"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  // With the second field false the development checkout stays out of the search, as the
  // development test shows.
  const ScriptPlaces places{resources(), false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(resources(), c.tree);
    const auto found = locate_youtube_script(places, "youtube_search");
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << (found ? found->string() : "");
    if (found) {
      EXPECT_EQ(*found, resources() / *c.expected);
    }
  }
}

TEST_F(ScriptSearch, LinkCyclesEndTheWalk) {
  // Folders that lead back to R six times over: a walk without a guard branches six ways at every turn.
  build(resources(), {"a/1 -> ..", "a/2 -> ..", "a/3 -> ..", "a/4 -> ..", "a/5 -> ..", "a/6 -> ..", "a/self -> ../a",
                      "b/c/top -> ../..", "b/c/note.txt"});
  // No file of that name exists, so the walk has to cover the whole looping tree and still return.
  EXPECT_EQ(find_file_recursive(resources(), "youtube_channel.py"), std::nullopt);

  build(resources(), {"a/up -> ..", "b/up -> ..", "b/c/youtube_channel.py"});
  const auto found = find_file_recursive(resources(), "youtube_channel.py");
  ASSERT_TRUE(found);
  // Compared with fs::equivalent because the path found may pass through an "up" link and so spell
  // the file differently.
  EXPECT_TRUE(fs::equivalent(*found, resources() / "b/c/youtube_channel.py"));
}

TEST_F(ScriptSearch, OneWalkFindsEveryNameInListingOrder) {
  // Which copy comes first depends on how the file system lists the folders: the answer must be the first
  // regular file of that name in a plain depth-first listing.
  build(resources(), {"a/x/one.py", "a/two.py", "b/one.py", "b/two.py", "b/three.py", "c/one.py/", "c/two.py/"});
  const std::vector<std::string> names = {"one.py", "two.py", "three.py", "four.py"};
  std::vector<std::optional<fs::path>> expected(names.size());
  // The expectation comes from the standard library's own depth-first listing of the same tree, so
  // the test holds in whatever order the file system lists folders; folders named like a script
  // are not regular files and never match.
  for (const auto& entry : fs::recursive_directory_iterator(resources())) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!expected[i] && entry.is_regular_file() && entry.path().filename() == names[i]) expected[i] = entry.path();
    }
  }
  EXPECT_EQ(find_files_recursive(resources(), names), expected);
  // three.py exists only under b and four.py nowhere, so these two answers do not depend on the
  // listing order.
  EXPECT_EQ(expected[2], resources() / "b/three.py");
  EXPECT_EQ(expected[3], std::nullopt);
}

TEST_F(ScriptSearch, AFixedTreeIsWalkedOnceForAllScripts) {
  // The third field marks a tree whose walk is kept: fixed is walked once for every script,
  // changing is walked on each call.
  const ScriptPlaces fixed{resources(), false, true};
  const ScriptPlaces changing{resources(), false, false};
  build(resources(), {"deep/a/youtube_search.py", "deep/b/youtube_channel.py"});
  EXPECT_EQ(locate_youtube_script(fixed, "youtube_search"), resources() / "deep/a/youtube_search.py");

  // Added after the walk: a fixed tree keeps what its one walk found, the other searches again.
  build(resources(), {"deep/a/youtube_search.py", "deep/b/youtube_channel.py", "deep/c/youtube_channel_avg_views.py"});
  EXPECT_EQ(locate_youtube_script(fixed, "youtube_channel"), resources() / "deep/b/youtube_channel.py");
  // The walk kept from the first call found no youtube_channel_avg_views, so the fixed tree misses
  // the copy added since.
  EXPECT_EQ(locate_youtube_script(fixed, "youtube_channel_avg_views"), std::nullopt);
  EXPECT_EQ(locate_youtube_script(changing, "youtube_channel_avg_views"),
            resources() / "deep/c/youtube_channel_avg_views.py");

  // The fixed places are still looked at first, and a kept script that went away is looked for again.
  build(resources(), {"youtube_analysis/youtube_channel_avg_views.py", "moved/youtube_search.py"});
  EXPECT_EQ(locate_youtube_script(fixed, "youtube_channel_avg_views"),
            resources() / "youtube_analysis/youtube_channel_avg_views.py");
  // The kept deep/a path no longer exists, so a new search finds the moved copy.
  EXPECT_EQ(locate_youtube_script(fixed, "youtube_search"), resources() / "moved/youtube_search.py");
}

TEST_F(ScriptSearch, DevelopmentCheckoutOnlyInADevelopmentBuild) {
  const std::string file = "youtube_channel_avg_views.py";
  const fs::path dev_script = checkout() / "apps/renderer/youtube_analysis" / file;
  // Two folders up from this path, trailing slash and all, is checkout/apps, whose
  // renderer/youtube_analysis holds dev_script.
  setenv("CORVANE_DEV_SOURCE_DIR", (checkout() / "apps/desktop/src-native/").c_str(), 1);

  build(checkout(), {"apps/renderer/youtube_analysis/" + file});
  build(resources(), {"youtube_analysis/" + file});
  EXPECT_EQ(locate_youtube_script({resources(), true}, "youtube_channel_avg_views"), dev_script);
  EXPECT_EQ(locate_youtube_script({resources(), false}, "youtube_channel_avg_views"),
            resources() / "youtube_analysis" / file);

  // Missing in the checkout: the installed copy, and without one the missing path, which callers refuse.
  build(checkout(), {"apps/renderer/youtube_analysis/" + file + "/"});
  EXPECT_EQ(locate_youtube_script({resources(), true}, "youtube_channel_avg_views"),
            resources() / "youtube_analysis" / file);
  build(resources(), {});
  const auto fallback = locate_youtube_script({resources(), true}, "youtube_channel_avg_views");
  // is_script_file is what turns this answer down.
  EXPECT_EQ(fallback, dev_script);
  EXPECT_FALSE(is_script_file(*fallback));
  EXPECT_EQ(locate_youtube_script({resources(), false}, "youtube_channel_avg_views"), std::nullopt);

  setenv("CORVANE_DEV_SOURCE_DIR", "src", 1);  // no folder two levels up
  EXPECT_EQ(locate_youtube_script({std::nullopt, true}, "youtube_channel_avg_views"), std::nullopt);
}

TEST_F(ScriptSearch, NotFoundMessage) {
  // The resource_dir part is added only when the places carry a resource tree; with empty places
  // the text ends after "bundle resources.".
  EXPECT_EQ(script_not_found_message("youtube_search", {resources(), false}),
            "youtube_search.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources. resource_dir=" +
                resources().string());
  EXPECT_EQ(script_not_found_message("youtube_channel", {}),
            "youtube_channel.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources.");
}

}  // namespace
}  // namespace corvane::acquire
