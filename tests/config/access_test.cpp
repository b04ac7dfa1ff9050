// The capability's tables and the per-call check, for release and development builds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/access.hpp"

namespace corvane::config {
namespace {

// Both builds use the same two web origins; only the development flag differs.
BuildConfig values(bool dev) {
  BuildConfig v;
  v.web_origin = "https://app.corvane.example";
  v.web_origin_2 = "https://corvane.example";
  v.dev_build = dev;
  return v;
}

// Each table is built once and kept in a function-local static; value() throws if the build fails,
// which would break every test that uses it.
const AccessAuthority& authority(bool dev) {
  static const AccessAuthority release = build_access_authority(values(false)).value();
  static const AccessAuthority development = build_access_authority(values(true)).value();
  return dev ? development : release;
}

// The same checks run for release and development, which differ only in how many entries each key
// has.
TEST(AccessTables, HoldTheCapabilityInItsOrder) {
  for (bool dev : {false, true}) {
    SCOPED_TRACE(dev ? "development" : "release");
    const AccessAuthority& a = authority(dev);
    EXPECT_EQ(a.allowed.size(), 91u);
    std::size_t entries = 0;
    std::string previous;
    // Requiring each key to sort strictly after the one before shows the keys come in ascending
    // order with no duplicates.
    for (const auto& [key, list] : a.allowed) {
      SCOPED_TRACE(key);
      EXPECT_LT(previous, key);
      previous = key;
      entries += list.size();
      // The first entry is the local context; release adds one entry per web origin (3 in all),
      // and development puts the two port-3000 local origins in front (5 in all).
      ASSERT_EQ(list.size(), dev ? 5u : 3u);
      EXPECT_EQ(list[0].context, AccessEntry::Context::local);
      std::vector<std::string> sources;
      for (std::size_t i = 1; i < list.size(); ++i) sources.push_back(list[i].url->source);
      std::vector<std::string> expected{"https://app.corvane.example/*", "https://corvane.example/*"};
      if (dev) expected.insert(expected.begin(), {"http://localhost:3000/*", "http://127.0.0.1:3000/*"});
      EXPECT_EQ(sources, expected);
      for (const AccessEntry& entry : list) {
        EXPECT_EQ(entry.window_labels, std::vector<std::string>{"main"});
        EXPECT_TRUE(entry.webview_labels.empty());
        // Only the shell execute and spawn keys carry a scope id (1 and 2); every other entry has
        // none.
        const std::optional<std::uint64_t> scope = key == "plugin:shell|execute" ? std::optional<std::uint64_t>(1)
                                                   : key == "plugin:shell|spawn" ? std::optional<std::uint64_t>(2)
                                                                                 : std::nullopt;
        EXPECT_EQ(entry.scope_id, scope);
      }
    }
    // 91 keys times 3 entries gives 273; 91 times 5 gives 455.
    EXPECT_EQ(entries, dev ? 455u : 273u);
    EXPECT_TRUE(a.denied.empty());
    EXPECT_TRUE(a.global_scopes.empty());
    EXPECT_FALSE(a.app_command_check);
    ASSERT_EQ(a.command_scopes.size(), 2u);
    // Scope 1, which serves execute, allows only the two Python commands, with any arguments.
    EXPECT_EQ(Json(a.command_scopes.at(1).allow).dump(),
              R"([{"args":true,"cmd":"python","name":"python"},{"args":true,"cmd":"pythonw","name":"pythonw"}])");
    const auto& spawn = a.command_scopes.at(2).allow;
    // Scope 2, which serves spawn, lists six sidecar entries; this checks two of them by position.
    ASSERT_EQ(spawn.size(), 6u);
    EXPECT_EQ(spawn[2].dump(), R"({"args":true,"name":"binaries/media_bridge","sidecar":true})");
    EXPECT_EQ(spawn[5].dump(), R"({"args":true,"name":"binaries/ffprobe","sidecar":true})");
    EXPECT_TRUE(a.command_scopes.at(2).deny.empty());
  }
  // Group sizes of the key list.
  std::map<std::string, int> groups;
  // "plugin:" is 7 characters, so the group is the text between that prefix and the first '|'; the
  // group counts add up to 91.
  for (const auto& [key, list] : authority(false).allowed) ++groups[key.substr(7, key.find('|') - 7)];
  EXPECT_EQ(groups, (std::map<std::string, int>{{"app", 7},
                                                {"event", 4},
                                                {"image", 5},
                                                {"menu", 22},
                                                {"path", 8},
                                                {"resources", 1},
                                                {"shell", 3},
                                                {"tray", 11},
                                                {"webview", 4},
                                                {"window", 26}}));
  EXPECT_TRUE(authority(false).allowed.contains("plugin:app|shell_version"));
}

// Each call first has its page classified, then is checked; built-in plugin calls and the
// program's own commands are routed differently.
TEST(AccessCheck, AllowsOrRefusesByOriginWindowAndKey) {
  using Route = AccessDecision::Route;
  struct Case {
    bool dev;
    std::string page;
    std::string window;
    std::string key;
    Route route;
    std::string refusal_or_group;  // refusal text, or "group|command" of a built-in call
  };
  const std::string frontend = "https://app.corvane.example/editor?x=1#top";
  // The origin must match in scheme, host and port: host case does not matter and an explicit
  // default port 443 matches none, but another port, another scheme or a host that only starts
  // with an allowed one is refused.
  const std::vector<Case> cases{
      {false, frontend, "main", "plugin:window|title", Route::builtin, "window|title"},
      {false, "https://APP.corvane.example:443/", "main", "plugin:window|title", Route::builtin, "window|title"},
      {true, "http://localhost:3000/x", "main", "plugin:window|title", Route::builtin, "window|title"},
      {true, "http://127.0.0.1:3000/", "main", "plugin:event|listen", Route::builtin, "event|listen"},
      {false, "http://localhost:3000/x", "main", "plugin:window|title", Route::refused,
       "Command plugin:window|title not allowed by ACL"},
      {true, "http://localhost:3001/", "main", "plugin:window|title", Route::refused,
       "Command plugin:window|title not allowed by ACL"},
      {true, "https://localhost:3000/", "main", "plugin:window|title", Route::refused,
       "Command plugin:window|title not allowed by ACL"},
      {false, "https://corvane.example/a/b", "main", "plugin:path|join", Route::builtin, "path|join"},
      {false, "https://evil.example/", "main", "plugin:path|join", Route::refused,
       "Command plugin:path|join not allowed by ACL"},
      {false, "https://app.corvane.example.evil.example/", "main", "plugin:path|join", Route::refused,
       "Command plugin:path|join not allowed by ACL"},
      {false, frontend, "other", "plugin:window|title", Route::refused,
       "Command plugin:window|title not allowed by ACL"},
      {false, frontend, "main", "plugin:menu|new", Route::builtin, "menu|new"},
      {false, frontend, "main", "plugin:shell|execute", Route::builtin, "shell|execute"},
      {false, frontend, "main", "plugin:window|is_maximized|extra", Route::refused,
       "Command plugin:window|is_maximized|extra not allowed by ACL"},
      {false, frontend, "main", "plugin:window", Route::refused, "Command plugin:window not allowed by ACL"},
      // The program's own commands: only for the capability's pages.
      {false, frontend, "main", "start_rendering", Route::own, ""},
      {false, "https://corvane.example/", "main", "get_flow_bridge_config", Route::own, ""},
      {true, "http://127.0.0.1:3000/", "main", "get_flow_bridge_config", Route::own, ""},
      {false, frontend, "main", "no_such_command", Route::own, ""},
      {false, "https://evil.example/", "main", "get_flow_bridge_config", Route::refused,
       "Command get_flow_bridge_config not allowed by ACL"},
      {true, "http://localhost:3001/", "main", "start_rendering", Route::refused,
       "Command start_rendering not allowed by ACL"},
      {false, "about:blank", "main", "start_rendering", Route::refused, "Command start_rendering not allowed by ACL"},
      {false, "file:///etc/passwd", "main", "plugin:event|listen", Route::refused,
       "Command plugin:event|listen not allowed by ACL"},
      {false, frontend, "other", "start_rendering", Route::refused, "Command start_rendering not allowed by ACL"},
  };
  // These keys are absent from the table, so they are refused from every page, including allowed
  // ones.
  const std::vector<std::string> refused_everywhere{"plugin:window|set_title", "plugin:shell|kill",
                                                    "plugin:shell|stdin_write", "plugin:window|close",
                                                    "plugin:webview|create_webview_window"};
  // The fixed cases plus 2 builds × 5 pages × 5 keys = 50 generated refusals.
  std::vector<Case> all = cases;
  for (bool dev : {false, true}) {
    for (const char* page : {"https://app.corvane.example/", "https://corvane.example/", "http://localhost:3000/",
                             "http://127.0.0.1:3000/", "https://evil.example/"}) {
      for (const auto& key : refused_everywhere) {
        all.push_back({dev, page, "main", key, Route::refused, "Command " + key + " not allowed by ACL"});
      }
    }
  }
  for (const Case& c : all) {
    SCOPED_TRACE((c.dev ? "dev " : "release ") + c.page + " " + c.window + " " + c.key);
    const AccessAuthority& a = authority(c.dev);
    // The page's URL is classified against the same table that the check then uses.
    const AccessDecision d = check_call(a, c.key, classify_origin(a, c.page), c.window, "main");
    EXPECT_EQ(d.route, c.route);
    if (c.route == Route::refused) {
      EXPECT_EQ(d.refusal, c.refusal_or_group);
    } else if (c.route == Route::builtin) {
      EXPECT_EQ(d.group + "|" + d.command, c.refusal_or_group);
      // An allowed built-in call carries the entries that matched; scope checks read from these.
      EXPECT_FALSE(d.entries.empty());
    }
  }
}

// The scope list comes only from the entries the check selected, so each shell command gets its
// own list.
TEST(AccessCheck, ScopesFollowTheSelectedEntries) {
  const AccessAuthority& a = authority(false);
  const auto origin = classify_origin(a, "https://corvane.example/");
  const auto execute = check_call(a, "plugin:shell|execute", origin, "main", "main");
  ASSERT_EQ(execute.entries.size(), 1u);
  // Execute matches one entry, and its scope 1 allows the two Python commands.
  EXPECT_EQ(scope_allow_list(a, execute.entries, "shell").size(), 2u);
  const auto spawn = check_call(a, "plugin:shell|spawn", origin, "main", "main");
  EXPECT_EQ(scope_allow_list(a, spawn.entries, "shell").size(), 6u);
  const auto open = check_call(a, "plugin:shell|open", origin, "main", "main");
  // Open has no scope id, so its allow list is empty.
  EXPECT_TRUE(scope_allow_list(a, open.entries, "shell").empty());
}

TEST(AccessTables, AnOriginThatDoesNotParseFailsTheBuild) {
  // A space in the host, a port above 65535, text that is not a URL, and an origin with a path
  // each make the build fail.
  for (const char* bad : {"https://exa mple.invalid:99999", "https://example.invalid:99999", "not a url",
                          "https://example.invalid/path"}) {
    SCOPED_TRACE(bad);
    BuildConfig v = values(false);
    v.web_origin = bad;
    EXPECT_FALSE(build_access_authority(v).has_value());
  }
  // The second origin is checked as well, and in a development build too.
  BuildConfig v = values(true);
  v.web_origin_2 = "https://exa mple.invalid";
  EXPECT_FALSE(build_access_authority(v).has_value());
}

}  // namespace
}  // namespace corvane::config
