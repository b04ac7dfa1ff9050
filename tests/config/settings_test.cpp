/*
 * Tests the settings folder and two values stored in it, the bridge token and the output folder,
 * inside a private temporary tree with the environment pointed into it. Resolution takes an
 * environment value or the current file first, then older settings folders in a fixed order, moves
 * an accepted older value into the current folder, and otherwise generates or defaults one. Writes
 * go through a staged file that is renamed into place, in a folder of mode 0700 holding files of
 * 0600. prepare_settings_dir at start-up tightens modes, removes stale staged files and refuses a
 * folder that is a link or belongs to another user; log lines are captured through the log sink.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/staged_files.hpp"
#include "support/files.hpp"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// A private folder tree per test, with the environment pointed into it and restored afterwards.
class SettingsTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-settings-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder with owner-only access; root
    // then takes the resulting name.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // Every variable a case may change is saved first, so TearDown can put each one back or unset
    // it.
    for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "TIDEWELL_FLOW_BRIDGE_TOKEN", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    set("LOCALAPPDATA", (root / "local").string());
    set("HOME", (root / "home").string());
    ::unsetenv("USERPROFILE");
    ::unsetenv("TIDEWELL_FLOW_BRIDGE_TOKEN");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(root / "local");
    fs::create_directories(root / "home");
    // The sink gets this fixture as its context pointer, so each emitted line lands in logs for
    // the test to compare.
    set_log_sink([](std::string_view line, void* self) { static_cast<SettingsTest*>(self)->logs.emplace_back(line); },
                 this);
  }

  void TearDown() override {
    // The sink is cleared before anything else, since it holds a pointer to this fixture.
    set_log_sink(nullptr, nullptr);
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing during teardown.
    fs::remove_all(root, ec);
  }

  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  // Paths below are relative to the LOCALAPPDATA folder unless they start with "/" (then: the root).
  fs::path at(const std::string& relative) const {
    // For example, at("/elsewhere.txt") is root/elsewhere.txt and at("Corvane/x") is
    // root/local/Corvane/x.
    return relative.starts_with("/") ? root / relative.substr(1) : root / "local" / relative;
  }
  void put(const std::string& relative, const std::string& content) const {
    fs::create_directories(at(relative).parent_path());
    // Binary mode writes the bytes as given, including NUL and "\r\n", which some cases depend on.
    std::ofstream(at(relative), std::ios::binary) << content;
  }
  std::optional<std::string> content(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    // A missing file gives nullopt, so an expectation can state that a file must not exist.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // lstat reads the mode of a link itself instead of following it to its target.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Keeps only the permission bits; for example, 040700 & 0777 = 0700.
    return st.st_mode & 0777;
  }

  fs::path root;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A generated token is "flow-" followed by 32 lower-case hex digits.
const std::regex generated_token("flow-[0-9a-f]{32}");
constexpr const char* token_file = "Corvane/flow-bridge-token.txt";

TEST_F(SettingsTest, TokenResolution) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::vector<std::pair<std::string, std::string>> files;  // before
    std::function<void(SettingsTest&)> prepare;
    std::string token;                                                      // "generated": "flow-" + 32 hex
    std::vector<std::pair<std::string, std::optional<std::string>>> after;  // "token": the resolved token
  };
  // Each case gives an optional environment value, the files before the call, an extra setup step,
  // the expected token, and the contents expected afterwards, where "token" means the resolved
  // value and nullopt means no file.
  const std::vector<Case> cases{
      {"environment value is trimmed; no file read or created",
       "  tok-env\u3000 ",
       {},
       {},
       "tok-env",
       {{token_file, std::nullopt}}},
      {"blank environment falls through to the file",
       " \t ",
       {{token_file, "stored-token"}},
       {},
       "stored-token",
       {{token_file, "stored-token"}}},
      {"line end in the file is trimmed, the file is not rewritten",
       std::nullopt,
       {{token_file, "abc\r\n"}},
       {},
       "abc",
       {{token_file, "abc\r\n"}}},
      {"invalid UTF-8 counts as absent and is written over",
       std::nullopt,
       {{token_file, "ab\xff\xfe"}},
       {},
       "generated",
       {{token_file, "token"}}},
      {"blank file counts as absent", std::nullopt, {{token_file, " \n"}}, {}, "generated", {{token_file, "token"}}},
      {"legacy 1 wins over legacy 2; only legacy 1 is moved",
       std::nullopt,
       {{"Corvane Studio/flow-bridge-token.txt", " L1\n"}, {"Tarnix/flow-bridge-token.txt", "L2"}},
       {},
       "L1",
       {{token_file, "L1"},
        {"Corvane Studio/flow-bridge-token.txt", std::nullopt},
        {"Tarnix/flow-bridge-token.txt", "L2"}}},
      {"legacy 3 is read for the token",
       std::nullopt,
       {{"tidewell/flow-bridge-token.txt", "L3"}},
       {},
       "L3",
       {{token_file, "L3"}, {"tidewell/flow-bridge-token.txt", std::nullopt}}},
      {"settings folder cannot be created: legacy token used and kept",
       std::nullopt,
       {{"Corvane", "a plain file"}, {"Corvane Studio/flow-bridge-token.txt", "L1"}},
       {},
       "L1",
       {{"Corvane Studio/flow-bridge-token.txt", "L1"}}},
      {"a link in place of the token file is neither read nor followed",
       std::nullopt,
       {{"/elsewhere.txt", "planted"}},
       [](SettingsTest& t) {
         // Puts a link at the token file's place pointing outside the tree; afterwards a regular
         // token file must stand there, while the link's target still holds "planted".
         fs::create_directories(t.at("Corvane"));
         fs::create_symlink(t.at("/elsewhere.txt"), t.at(token_file));
       },
       "generated",
       {{token_file, "token"}, {"/elsewhere.txt", "planted"}}},
      {"nothing stored: generated and saved", std::nullopt, {}, {}, "generated", {{token_file, "token"}}},
      {"a token file of 4 KiB is read",
       std::nullopt,
       {{token_file, std::string(4096, 'k')}},
       {},
       std::string(4096, 'k'),
       {{token_file, std::string(4096, 'k')}}},
      {"a token file above 4 KiB counts as unreadable",
       std::nullopt,
       {{token_file, std::string(4097, 'k')}},
       {},
       "generated",
       {{token_file, "token"}}},
      {"a token holding a NUL counts as absent",
       std::nullopt,
       {{token_file, std::string("ab\0cd", 5)}},
       {},
       "generated",
       {{token_file, "token"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty LOCALAPPDATA folder and no outside file, so files left by one
    // case never feed the next.
    fs::remove_all(root / "local");
    fs::remove_all(root / "elsewhere.txt");
    fs::create_directories(root / "local");
    if (c.env) {
      set("TIDEWELL_FLOW_BRIDGE_TOKEN", *c.env);
    } else {
      ::unsetenv("TIDEWELL_FLOW_BRIDGE_TOKEN");
    }
    for (const auto& [path, text] : c.files) put(path, text);
    if (c.prepare) c.prepare(*this);

    std::string token = resolve_flow_bridge_token();
    // Generated tokens are random, so only their form is checked; the after list then compares
    // files with the value actually returned.
    if (c.token == "generated") {
      EXPECT_TRUE(std::regex_match(token, generated_token)) << token;
    } else {
      EXPECT_EQ(token, c.token);
    }
    for (const auto& [path, expected] : c.after) {
      SCOPED_TRACE(path);
      if (expected && *expected == "token") {
        EXPECT_EQ(content(path), token);
        // A saved token must be a regular file of mode 0600, even where a link stood before.
        EXPECT_FALSE(fs::is_symlink(at(path)));
        EXPECT_EQ(mode_of(at(path)), 0600u);
      } else {
        EXPECT_EQ(content(path), expected);
      }
    }
  }
  ::unsetenv("TIDEWELL_FLOW_BRIDGE_TOKEN");
  // Across all cases, including those that generate, move or pass over files, nothing is logged.
  EXPECT_TRUE(logs.empty()) << "the token resolution writes no line";
}

TEST_F(SettingsTest, GeneratedTokensDifferAndTheFolderIsPrivate) {
  std::string first = resolve_flow_bridge_token();
  // Generating a token creates the settings folder with mode 0700.
  EXPECT_EQ(mode_of(at("Corvane")), 0700u);
  fs::remove(at(token_file));
  // Removing the file forces a second generation, which must give a different random value.
  std::string second = resolve_flow_bridge_token();
  EXPECT_NE(first, second);
}

TEST_F(SettingsTest, OutputFolderResolution) {
  const std::string out_file = "Corvane/flow-output-dir.txt";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "{root}" expands to the test root
    std::vector<std::string> folders;                        // created below the root
    std::optional<std::string> result;
    std::vector<std::string> logs;
    std::vector<std::pair<std::string, std::optional<std::string>>> after;
  };
  // The output folder comes from the current file, then the first and then the second older
  // folder, never the third; a stored path must name an existing folder, and Downloads under
  // USERPROFILE is the last fallback, saved and then logged.
  const std::vector<Case> cases{
      {"stored folder with spaces: used trimmed, no log",
       {{out_file, "  {root}/images \n"}},
       {"images"},
       "{root}/images",
       {},
       {{out_file, "  {root}/images \n"}}},
      {"stored path names a file: logged, then the legacy folder",
       {{out_file, " {root}/a \"file\"\\x "},
        {"/a \"file\"\\x", "x"},
        {"Corvane Studio/flow-output-dir.txt", "{root}/old"}},
       {"old"},
       "{root}/old",
       {"[FlowBridge] stored output_dir does not exist; resetting to default: \"{root}/a \\\"file\\\"\\\\x\""},
       {{out_file, "{root}/old"}, {"Corvane Studio/flow-output-dir.txt", std::nullopt}}},
      {"legacy 1 naming no folder is skipped and kept; legacy 2 is taken",
       {{"Corvane Studio/flow-output-dir.txt", "{root}/missing"}, {"Tarnix/flow-output-dir.txt", "{root}/two"}},
       {"two"},
       "{root}/two",
       {},
       {{out_file, "{root}/two"},
        {"Corvane Studio/flow-output-dir.txt", "{root}/missing"},
        {"Tarnix/flow-output-dir.txt", std::nullopt}}},
      {"legacy copy kept when the save fails",
       {{"Corvane", "a plain file"}, {"Tarnix/flow-output-dir.txt", "{root}/two"}},
       {"two"},
       "{root}/two",
       {},
       {{"Tarnix/flow-output-dir.txt", "{root}/two"}}},
      {"the third legacy folder is never read for the output folder",
       {{"tidewell/flow-output-dir.txt", "{root}/three"}},
       {"three"},
       std::nullopt,
       {},
       {{out_file, std::nullopt}, {"tidewell/flow-output-dir.txt", "{root}/three"}}},
      {"Downloads default: saved, then logged",
       {},
       {"profile/Downloads"},
       "{root}/profile/Downloads",
       {"[FlowBridge] output_dir defaulted to Downloads: \"{root}/profile/Downloads\""},
       {{out_file, "{root}/profile/Downloads"}}},
      {"nothing anywhere: no file and no log", {}, {"profile"}, std::nullopt, {}, {{out_file, std::nullopt}}},
  };
  // Replaces every "{root}"; searching again from the start is enough because the root path made
  // by mkdtemp holds no such marker.
  auto expand = [&](std::string text) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
      text.replace(at, 6, root.string());
    return text;
  };
  set("USERPROFILE", (root / "profile").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every folder any case creates, so a folder left by one case cannot satisfy the next.
    for (const char* dir : {"local", "images", "old", "two", "three", "profile"}) fs::remove_all(root / dir);
    fs::remove_all(root / "a \"file\"\\x");
    fs::create_directories(root / "local");
    for (const auto& folder : c.folders) fs::create_directories(root / folder);
    for (const auto& [path, text] : c.files) put(path, expand(text));
    logs.clear();

    auto result = resolve_flow_output_dir();
    EXPECT_EQ(result, c.result ? std::optional(expand(*c.result)) : std::nullopt);
    std::vector<std::string> expected_logs;
    for (const auto& line : c.logs) expected_logs.push_back(expand(line));
    // Log lines are compared in full and in order; most cases expect none.
    EXPECT_EQ(logs, expected_logs);
    for (const auto& [path, expected] : c.after) {
      SCOPED_TRACE(path);
      EXPECT_EQ(content(path), expected ? std::optional(expand(*expected)) : std::nullopt);
    }
  }
}

TEST_F(SettingsTest, FolderMapping) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;  // "{root}" expands
    std::string settings_dir;
  };
  // LOCALAPPDATA is used as given, even with a leading space; a blank one falls through to
  // XDG_DATA_HOME, which counts only when absolute; otherwise HOME/.local/share is used.
  const std::vector<Case> cases{
      {"LOCALAPPDATA is used untrimmed", {{"LOCALAPPDATA", " {root}/x"}}, " {root}/x/Corvane"},
      {"blank LOCALAPPDATA: XDG data folder",
       {{"LOCALAPPDATA", " "}, {"XDG_DATA_HOME", "{root}/data"}},
       "{root}/data/Corvane"},
      {"relative XDG data folder is ignored",
       {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", "rel"}},
       "{root}/home/.local/share/Corvane"},
      {"no LOCALAPPDATA, no XDG: the home folder",
       {{"LOCALAPPDATA", std::nullopt}},
       "{root}/home/.local/share/Corvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("XDG_DATA_HOME");
    for (const auto& [name, value] : c.env) {
      if (value) {
        std::string v = *value;
        // Only the first "{root}" is replaced, which is enough because each value holds at most
        // one.
        if (auto at = v.find("{root}"); at != std::string::npos) v.replace(at, 6, root.string());
        set(name, v);
      } else {
        ::unsetenv(name);
      }
    }
    std::string expected = c.settings_dir;
    expected.replace(expected.find("{root}"), 6, root.string());
    EXPECT_EQ(app_settings_dir(), fs::path(expected));
    // The two older folders are checked by their last name part only.
    EXPECT_EQ(studio_settings_dir().filename(), "Corvane Studio");
    EXPECT_EQ(former_settings_dir().filename(), "Tarnix");
  }
}

TEST_F(SettingsTest, TempFallbackIsAFolderOfOurOwn) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("HOME");
  set("TMPDIR", root.string());
  // With neither LOCALAPPDATA nor HOME set, the base is a per-user folder under TMPDIR named with
  // the user id.
  fs::path base = root / ("corvane-" + platform::user_id_text());
  EXPECT_EQ(app_settings_dir(), base / "Corvane");

  std::string token = resolve_flow_bridge_token();
  // The fallback base is made owner-only, since it sits in a shared temporary folder.
  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(read_setting_file(base / "Corvane" / "flow-bridge-token.txt"), token);

  // Someone else's folder (here: one others may open) in that place is neither read nor written.
  ::chmod(base.c_str(), 0755);
  // Once its mode is opened to 0755 the folder no longer counts as ours: reading gives nullopt and
  // writing fails.
  EXPECT_EQ(read_setting_file(base / "Corvane" / "flow-bridge-token.txt"), std::nullopt);
  EXPECT_FALSE(write_setting_file(base / "Corvane" / "flow-output-dir.txt", "x"));
  ::unsetenv("TMPDIR");
}

TEST_F(SettingsTest, DownloadsFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> user_dirs;  // content of $HOME/.config/user-dirs.dirs
    std::vector<std::string> folders;
    std::optional<std::string> result;
  };
  // A non-blank USERPROFILE decides alone, so without Downloads below it the result is none;
  // otherwise the XDG download entry is used with $HOME expanded, an entry of "$HOME/" counts as
  // switched off, and home Downloads comes last.
  const std::vector<Case> cases{
      {"USERPROFILE set",
       "{root}/profile",
       std::nullopt,
       {"profile/Downloads", "home/Downloads"},
       "{root}/profile/Downloads"},
      {"USERPROFILE without Downloads gives none",
       "{root}/profile",
       std::nullopt,
       {"profile", "home/Downloads"},
       std::nullopt},
      {"blank USERPROFILE: home Downloads", " ", std::nullopt, {"home/Downloads"}, "{root}/home/Downloads"},
      {"XDG download folder (localised)",
       std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n",
       {"home/다운로드", "home/Downloads"},
       "{root}/home/다운로드"},
      {"XDG download folder given absolute", std::nullopt, "XDG_DOWNLOAD_DIR=\"{root}/dl\"\n", {"dl"}, "{root}/dl"},
      {"XDG entry switched off: home Downloads",
       std::nullopt,
       "XDG_DOWNLOAD_DIR=\"$HOME/\"\n",
       {"home/Downloads"},
       "{root}/home/Downloads"},
      {"nothing exists", std::nullopt, std::nullopt, {}, std::nullopt},
  };
  auto expand = [&](std::string text) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
      text.replace(at, 6, root.string());
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the home folder and removes the profile and absolute download folders, so
    // only the folders listed for that case exist.
    for (const char* dir : {"profile", "home", "dl"}) fs::remove_all(root / dir);
    fs::create_directories(root / "home");
    if (c.profile) {
      set("USERPROFILE", expand(*c.profile));
    } else {
      ::unsetenv("USERPROFILE");
    }
    // The "/" form of at() places this file at root/home/.config/user-dirs.dirs, below the HOME
    // set in SetUp.
    if (c.user_dirs) put("/home/.config/user-dirs.dirs", expand(*c.user_dirs));
    for (const auto& folder : c.folders) fs::create_directories(root / folder);
    // A result must name an existing folder; only the folders listed in the case exist.
    EXPECT_EQ(platform::default_downloads_dir(), c.result ? std::optional(expand(*c.result)) : std::nullopt);
  }
}

// The system would read a path only up to a NUL: such a stored folder names no folder, silently.
TEST_F(SettingsTest, StoredFolderHoldingANulCountsAsAbsent) {
  // The current file and the first older file each hold a real folder followed by a NUL, so both
  // are passed over and the Downloads default is taken, saved and logged.
  fs::create_directories(root / "images");
  fs::create_directories(root / "profile" / "Downloads");
  set("USERPROFILE", (root / "profile").string());
  // Giving the length keeps the NUL and the bytes after it in the string.
  put("Corvane/flow-output-dir.txt", (root / "images").string() + std::string("\0junk", 5));
  put("Tarnix/flow-output-dir.txt", (root / "images").string() + std::string("\0", 1));
  const std::string downloads = (root / "profile" / "Downloads").string();
  EXPECT_EQ(resolve_flow_output_dir(), downloads);
  EXPECT_EQ(logs, std::vector<std::string>{"[FlowBridge] output_dir defaulted to Downloads: \"" + downloads + "\""});
  EXPECT_EQ(content("Corvane/flow-output-dir.txt"), downloads);

  // Saving a path that holds a NUL is refused silently: the file keeps the Downloads value.
  save_flow_output_dir((root / "images").string() + std::string("\0x", 2));
  EXPECT_EQ(content("Corvane/flow-output-dir.txt"), downloads);
}

// Start-up closes a settings folder of ours to others and clears what killed writes left in it.
TEST_F(SettingsTest, StartUpTightensModesAndRemovesLeftovers) {
  put(token_file, "tok");
  put("Corvane/flow-output-dir.txt", "/x");
  put("Corvane/shopping-shorts-download-dir.txt", "/y");
  // Staged leftovers are ".corvane-" plus 16 lower-case hex digits; the other two names differ in
  // pattern or in case and must be left alone.
  const std::string old_leftover = "Corvane/.corvane-0123456789abcdef";
  const std::string fresh_leftover = "Corvane/.corvane-fedcba9876543210";
  const std::string not_ours = "Corvane/.notes.txt.0123456789abcdef.tmp";
  const std::string odd_name = "Corvane/.corvane-0123456789ABCDEF";
  for (const std::string& name : {old_leftover, fresh_leftover, not_ours, odd_name}) put(name, "partial");
  // A link bearing a leftover's name; it is not aged and is expected to survive.
  fs::create_symlink(at("/elsewhere"), at("Corvane/.corvane-00000000000000aa"));
  for (const std::string& name : {old_leftover, not_ours, odd_name}) {
    // Only these three are aged by five minutes; fresh_leftover stays new and must survive as too
    // recent to remove.
    fs::last_write_time(at(name), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  ::chmod(at("Corvane").c_str(), 0755);
  ::chmod(at(token_file).c_str(), 0666);
  ::chmod(at("Corvane/flow-output-dir.txt").c_str(), 0644);
  ::chmod(at("Corvane/shopping-shorts-download-dir.txt").c_str(), 0400);  // stricter already: kept

  // Looser modes are tightened to 0700 and 0600, while the 0400 file keeps its mode, so tightening
  // only ever removes bits.
  prepare_settings_dir();
  EXPECT_EQ(mode_of(at("Corvane")), 0700u);
  EXPECT_EQ(mode_of(at(token_file)), 0600u);
  EXPECT_EQ(mode_of(at("Corvane/flow-output-dir.txt")), 0600u);
  EXPECT_EQ(mode_of(at("Corvane/shopping-shorts-download-dir.txt")), 0400u);
  EXPECT_FALSE(fs::exists(at(old_leftover)));
  for (const std::string& kept : {fresh_leftover, not_ours, odd_name}) EXPECT_TRUE(fs::exists(at(kept))) << kept;
  EXPECT_TRUE(fs::is_symlink(at("Corvane/.corvane-00000000000000aa")));
  EXPECT_EQ(content(token_file), "tok");
  EXPECT_TRUE(logs.empty());
}

// A settings folder that is a link, or another user's, could hand us their token or take ours: it is
// treated as missing and left as it is.
TEST_F(SettingsTest, SettingsFolderThatIsALinkOrNotOursIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(SettingsTest&)> prepare;  // makes "Corvane" holding a token file "planted"
    std::string log;
  };
  // The second case needs chown to another owner, which only the superuser may do.
  const bool root_user = ::geteuid() == 0;
  std::vector<Case> cases{
      {"a link to an open folder",
       [](SettingsTest& t) {
         t.put("/open/flow-bridge-token.txt", "planted");
         ::chmod(t.at("/open").c_str(), 0777);
         // "Corvane" itself becomes a link to a world-writable folder holding a planted token.
         fs::create_symlink(t.at("/open"), t.at("Corvane"));
       },
       "is a link; it is not used"},
  };
  // Only the superuser can make a folder that belongs to someone else.
  if (root_user) {
    cases.push_back({"another user's folder",
                     [](SettingsTest& t) {
                       t.put("Corvane/flow-bridge-token.txt", "planted");
                       ::chmod(t.at("Corvane").c_str(), 0777);
                       // Gives the folder to a different user and group id, keeping its open 0777
                       // mode.
                       ASSERT_EQ(::chown(t.at("Corvane").c_str(), 65534, 65534), 0);
                     },
                     "belongs to another user; it is not used"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "local");
    fs::remove_all(root / "open");
    fs::create_directories(root / "local");
    logs.clear();
    c.prepare(*this);
    // The planted file's real place, resolved through any link, so later checks look at the real
    // folder.
    const fs::path planted = fs::canonical(at(token_file));

    // The refusal is logged once with the folder quoted, and the folder's mode is left unchanged.
    prepare_settings_dir();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "[settings] the settings folder " + text::debug_quote(app_settings_dir().native()) + " " + c.log);
    EXPECT_EQ(mode_of(planted.parent_path()), 0777u) << "left as it is";

    // A refused folder counts as missing: a fresh token is generated instead of reading "planted",
    // and nothing is written into the folder.
    std::string token = resolve_flow_bridge_token();
    EXPECT_TRUE(std::regex_match(token, generated_token)) << token;
    save_flow_output_dir("/somewhere");
    EXPECT_EQ(read_setting_file(at(token_file)), std::nullopt);
    // The real folder still holds only the planted file: neither the token nor the output folder
    // was saved there.
    EXPECT_EQ(test_support::names_in(planted.parent_path()), std::vector<std::string>{"flow-bridge-token.txt"});
    EXPECT_EQ(test_support::read_file(planted), "planted");
  }
}

TEST_F(SettingsTest, SaveOutputFolderReplacesTheWholeFile) {
  // The shorter second value must replace the file whole, leaving no tail of the first.
  save_flow_output_dir("/first/longer/folder");
  save_flow_output_dir("/second");
  EXPECT_EQ(content("Corvane/flow-output-dir.txt"), "/second");
  EXPECT_EQ(mode_of(at("Corvane/flow-output-dir.txt")), 0600u);
  EXPECT_EQ(mode_of(at("Corvane")), 0700u);
}

// A writer killed between writing its temporary file and the rename leaves the old value whole.
TEST_F(SettingsTest, WriterKilledBeforeRenameLeavesTheOldValue) {
  const fs::path file = at("Corvane/flow-output-dir.txt");
  ASSERT_TRUE(write_setting_file(file, "/old/value"));

  // The child installs a hook that runs between writing the staged file and the rename and kills
  // the child there, so the rename never happens.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::set_staged_publish_hook([](const fs::path&) { ::raise(SIGKILL); });
    (void)write_setting_file(file, "/new/value that is much longer than the old one");
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have died by SIGKILL, which shows the hook ran before the write could finish.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(read_setting_file(file), "/old/value");
  int leftovers = 0;
  // Counts entries other than the value file: exactly one staged file is left behind.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) leftovers += entry.path() != file;
  EXPECT_EQ(leftovers, 1) << "the killed writer's staged file";

  // The leftover does not stand in the way of the next write.
  ASSERT_TRUE(write_setting_file(file, "/newer"));
  EXPECT_EQ(read_setting_file(file), "/newer");

  // The next start removes it: nobody holds it any more. (A file made a moment ago is left, in case its
  // writer has not locked it yet.)
  prepare_settings_dir();
  // The first prepare keeps the still-fresh leftover, so two entries remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 2);
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    // Ageing every entry by two minutes makes the leftover old enough for the next prepare to
    // remove, leaving only the value file.
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  prepare_settings_dir();
  EXPECT_EQ(test_support::names_in(file.parent_path()), std::vector<std::string>{"flow-output-dir.txt"});
}

}  // namespace
}  // namespace corvane::config
