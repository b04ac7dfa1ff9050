/*
 * Tests the three script commands youtube_search, youtube_channel and youtube_channel_avg_views by
 * running them against fakes. A python3 wrapper is put first on PATH, and reply_child is copied in
 * as each script under the application's resource folder. Each test scripts what the next starts
 * print with FakeChildren::play, calls a command, then compares the answer or error text with the
 * start FakeChildren recorded (argv and environment) and with the captured log lines. SetUp must
 * run before any command: it finds the real interpreter, installs the wrapper and scripts, and
 * changes PATH, which TearDown restores.
 */
#include "acquire/youtube_scripts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/text.hpp"
#include "proc/child.hpp"
#include "shell/command.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"

namespace corvane::acquire {
namespace {

using namespace testing;
using test_support::LogCapture;

// The fake interpreter first on PATH, and the application's resource folder holding the fake as each script.
class ScriptCommands : public ::testing::Test {
 protected:
  // An unset PATH is kept as "", and that is also what TearDown puts back.
  void SetUp() override {
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    // The real python3 is looked up in the saved PATH before the fake folder is put in front of
    // it; later, a lookup would find the wrapper itself. The wrapper is told the real one through
    // FAKE_REAL_PYTHON.
    const auto real = proc::find_in_path("python3", saved_path_);
    ASSERT_TRUE(real) << "the tests run the fake scripts with the machine's python3";
    setenv("FAKE_REAL_PYTHON", real->c_str(), 1);

    fs::create_directories(bin());
    // No overwrite option is needed: the folder is new for each fixture.
    fs::copy_file(kFakes / "python3.sh", bin() / "python3");
    fs::permissions(bin() / "python3", fs::perms::owner_all, fs::perm_options::replace);
    // The fake folder comes first, so any lookup of python3 reaches the wrapper, and everything
    // else still resolves through the saved entries.
    setenv("PATH", (bin().string() + ":" + saved_path_).c_str(), 1);

    // The scripts go under resources/youtube_analysis below this folder. Only the three names
    // listed here are installed.
    app_.resource_dir = fakes_.dir() / "app";
    for (const char* name : {"youtube_search", "youtube_channel", "youtube_channel_avg_views"}) {
      FakeChildren::install(script(name));
    }
  }
  // Puts back exactly the PATH SetUp saw. FakeChildren's destructor clears its own two variables.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("FAKE_REAL_PYTHON");
  }

  fs::path bin() const { return fakes_.dir() / "bin"; }
  fs::path script(std::string_view name) const {
    return fakes_.dir() / "app" / "resources" / "youtube_analysis" / (std::string(name) + ".py");
  }

  // The catalogue's way in, with this test's resources.
  template <auto Body>
  Result<std::string> invoke(std::string_view name, std::string_view payload) {
    return test_support::call_as_page<Body>(name, payload, app_);
  }

  // A count left as nullopt lets the command pick its default (50 for a search, as the first test
  // shows).
  static YoutubeSearchArgs search(std::string keyword, std::optional<std::uint32_t> count = std::nullopt) {
    YoutubeSearchArgs args;
    args.keyword = std::move(keyword);
    args.max_results = count;
    return args;
  }
  // The default count for a channel listing is 30, as the first test shows.
  static YoutubeChannelArgs channel(std::string url, std::optional<std::uint32_t> count = std::nullopt) {
    YoutubeChannelArgs args;
    args.channel_url = std::move(url);
    args.max_results = count;
    return args;
  }

  // Constructed before SetUp runs, so its temporary folder exists when the scripts are installed
  // into it.
  FakeChildren fakes_;
  shell::AppHandle app_;
  std::string saved_path_;
};

// Keywords and channels are trimmed, including a trailing U+3000. A blank keyword goes through as
// "", and 0 is passed as "0" rather than replaced by the default. The average-views script gets
// the channel alone.
TEST_F(ScriptCommands, EachScriptGetsItsArgumentsAndUtf8Output) {
  struct Case {
    const char* name;
    std::function<Result<json::Node>()> run;
    std::vector<std::string> argv;  // the script's own argv: its path first
  };
  const std::vector<Case> cases = {
      {"search, default count",
       [&] { return youtube_search(app_, search(" 고양이 영상\u3000")); },
       {script("youtube_search").string(), "고양이 영상", "50"}},
      {"search, blank keyword and 0",
       [&] { return youtube_search(app_, search("  ", 0)); },
       {script("youtube_search").string(), "", "0"}},
      {"channel, a count",
       [&] { return youtube_channel(app_, channel(" https://v.example/@c ", 500)); },
       {script("youtube_channel").string(), "https://v.example/@c", "500"}},
      {"channel, default count",
       [&] { return youtube_channel(app_, channel("@c")); },
       {script("youtube_channel").string(), "@c", "30"}},
      {"average views",
       [&] { return youtube_channel_avg_views(app_, {.channel_input = "\t@c "}); },
       {script("youtube_channel_avg_views").string(), "@c"}},
  };
  // One successful reply serves every case, so only the recorded start differs between them.
  fakes_.play({out(R"({"success":true})")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record, so starts() sees only this case's start.
    fakes_.forget();
    auto reply = c.run();
    ASSERT_TRUE(reply) << reply.error().message;
    const auto starts = fakes_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["argv"].get<std::vector<std::string>>(), c.argv);
    EXPECT_EQ(starts[0]["env"]["PYTHONIOENCODING"], "utf-8");
    // FAKE_INTERPRETER names the wrapper, so the start went through the python3 first on PATH.
    EXPECT_EQ(starts[0]["env"]["FAKE_INTERPRETER"], (bin() / "python3").string());
  }
}

// The last line on standard output is the reply: a success exits 1 after it and still counts,
// while a line after it spoils it. Only a boolean true succeeds. Error texts come back unchanged,
// blanks included, and standard error alone gives "No output".
TEST_F(ScriptCommands, RepliesAreJudgedAndFailuresAnsweredUnchanged) {
  struct Case {
    const char* name;
    std::vector<Json> steps;
    std::function<Result<json::Node>()> run;
    std::string expected;  // the answer written out, or the error text
  };
  // Named with a trailing underscore so it does not hide the static search() builder.
  auto search_ = [&] { return youtube_search(app_, search("k")); };
  auto views = [&] { return youtube_channel_avg_views(app_, {.channel_input = "@c"}); };
  auto listing = [&] { return youtube_channel(app_, channel("@c")); };
  const std::vector<Case> cases = {
      {"progress, then the reply",
       {out("page 1/2"), out(R"({"success":true,"items":[]})"), exit_with(1)},
       search_,
       R"({"items":[],"success":true})"},
      {"success as a string", {out(R"({"success":"true"})")}, search_, "Unknown error"},
      {"an error text as it came", {out(R"({"success":false,"error":" quota "})")}, search_, " quota "},
      {"a traceback on standard error only",
       {err("Traceback (most recent call last):"), err("KeyError: 'x'")},
       search_,
       "No output from youtube_search"},
      {"neither success nor error", {out(R"({"views":1})")}, views, "Unknown error"},
      {"a line after the reply",
       {out(R"({"success":true})"), out("bye")},
       views,
       "Invalid JSON from youtube_channel_avg_views: "},
      {"nothing", {}, views, "No output from youtube_channel_avg_views"},
      {"the error alone, without standard error",
       {err("warning: slow"), out(R"({"success":false,"error":"gone"})")},
       listing,
       "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only answers are checked here, so the start record is never cleared.
    fakes_.play(Json(c.steps));
    expect_answer(c.run(), c.expected);
  }
}

TEST_F(ScriptCommands, MissingScriptsAndInterpreter) {
  // With resources removed, a directory named youtube_search.py is all that remains. It must still
  // count as a missing script.
  fs::remove_all(fakes_.dir() / "app" / "resources");
  // A folder named like the script is no script.
  fs::create_directories(script("youtube_search"));
  // The search and channel messages end with the resource folder looked in. The average-views
  // message has a shorter wording of its own.
  const std::string where = " resource_dir=" + (fakes_.dir() / "app" / "resources").string();
  auto searched = youtube_search(app_, search("k"));
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error().message,
            "youtube_search.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources." + where);
  auto listed = youtube_channel(app_, channel("@c"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message,
            "youtube_channel.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources." + where);
  auto views = youtube_channel_avg_views(app_, {.channel_input = "@c"});
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().message, "youtube_channel_avg_views script not found");
  // No missing script led to a start.
  EXPECT_TRUE(fakes_.starts().empty());

  // The script is put back so that only the interpreter lookup can fail.
  FakeChildren::install(script("youtube_channel_avg_views"));
  ScriptRun run = script_run(app_);
  // The lookup path is a folder without python3. run_youtube_channel_avg_views takes this
  // ScriptRun, so the override replaces the PATH the fixture set.
  run.python.search_path = (fakes_.dir() / "nowhere").string();
  auto no_python = run_youtube_channel_avg_views(run, {.channel_input = "@c"});
  ASSERT_FALSE(no_python);
  EXPECT_EQ(no_python.error().message,
            "Failed to start youtube_channel_avg_views: cannot start python: not found in PATH");
}

// Fields may be spelled in camelCase or snake_case, or given as a two-element array. Using both
// spellings of one field counts as a duplicate, unknown keys are ignored, and a null count means
// the default of 30.
TEST_F(ScriptCommands, ChannelArgumentsInBothKeyForms) {
  struct Case {
    const char* payload;
    std::string expected;  // "channel count" the script got, or the rejection
  };
  // The prefix of every rejection; the field error follows it.
  const std::string refused = "invalid args `args` for command `youtube_channel`: ";
  const std::vector<Case> cases = {
      {R"({"args":{"channelUrl":"@a","maxResults":5}})", "@a 5"},
      {R"({"args":{"channel_url":"@b","max_results":6,"other":true}})", "@b 6"},
      {R"({"args":{"channelUrl":"@c","max_results":null}})", "@c 30"},
      {R"({"args":["@d",null]})", "@d 30"},
      {R"({"args":["@e",7]})", "@e 7"},
      {R"({"args":{"channelUrl":"@f","channel_url":"@g"}})", refused + "duplicate field `channel_url`"},
      {R"({"args":{"channelUrl":"@f","maxResults":1,"max_results":null}})", refused + "duplicate field `max_results`"},
      {R"({"args":{"maxResults":1}})", refused + "missing field `channel_url`"},
      {R"({"args":{"channelUrl":3}})", refused + "invalid type: integer `3`, expected a string"},
      {R"({"args":{"channelUrl":"@h","maxResults":-1}})", refused + "invalid value: integer `-1`, expected u32"},
      {R"({"args":["@i"]})", refused + "invalid length 1, expected struct YoutubeChannelArgs with 2 elements"},
      {R"({"args":[]})", refused + "invalid length 0, expected struct YoutubeChannelArgs with 2 elements"},
      {R"({"args":["@j",1,2]})", refused + "invalid length 3, expected fewer elements in array"},
      {R"({"args":"@k"})", refused + "invalid type: string \"@k\", expected struct YoutubeChannelArgs"},
  };
  fakes_.play({out(R"({"success":true})")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    fakes_.forget();
    // invoke sends the payload through the page-call path, so key parsing is part of what is
    // tested.
    auto answer = invoke<&youtube_channel>("youtube_channel", c.payload);
    if (answer) {
      EXPECT_EQ(*answer, R"({"success":true})");
      // only_args drops the script path, leaving the channel and the count.
      const auto argv = fakes_.only_args();
      ASSERT_EQ(argv.size(), 2u);
      EXPECT_EQ(argv[0] + " " + argv[1], c.expected);
    } else {
      EXPECT_EQ(answer.error().message, c.expected);
      // A rejected payload never starts the script.
      EXPECT_TRUE(fakes_.starts().empty());
    }
  }
}

TEST_F(ScriptCommands, ChannelLogsAndQuotesStandardError) {
  // 250 Hangul characters, each several bytes in UTF-8. The quote of standard error stops at 200
  // characters, so the expected text is cut with take_chars rather than by bytes.
  std::string hangul;
  for (int i = 0; i < 250; ++i) hangul += "가";
  struct Case {
    const char* name;
    std::vector<Json> steps;
    std::string expected;             // the answer written out, or the error text
    std::vector<std::string> logged;  // after the invoked line
  };
  const std::vector<Case> cases = {
      {"standard error only",
       {err("alpha"), err("  "), err("beta")},
       "No output from youtube_channel. (stderr: alpha beta)",
       {R"([youtube_channel] "alpha")", R"([youtube_channel] "beta")"}},
      {"nothing at all", {}, "No output from youtube_channel.", {}},
      {"the quote stops at 200 characters",
       {err(hangul), out("<html>")},
       "Invalid JSON from youtube_channel: ",
       {"[youtube_channel] \"" + hangul + "\""}},
      {"a count of the results",
       {out(R"({"success":true,"results":[{},{}]})")},
       R"({"results":[{},{}],"success":true})",
       {"[youtube_channel] result: success=true results_count=2"}},
      {"results that are no list",
       {out(R"({"success":true,"results":{"a":1}})")},
       R"({"results":{"a":1},"success":true})",
       {"[youtube_channel] result: success=true results_count=0"}},
      {"a failure",
       {out(R"({"success":false,"error":"channel \"x\" not found"})")},
       R"(channel "x" not found)",
       {R"([youtube_channel] result: success=false error="channel \"x\" not found")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.play(Json(c.steps));
    LogCapture log;
    auto reply = youtube_channel(app_, channel(" @c ", 10));
    expect_answer(reply, c.expected);
    // For an invalid reply, the message ends with the quoted standard error cut to 200 characters.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(answer_text(reply).ends_with(" (stderr: " + std::string(text::take_chars(hangul, 200)) + ")"))
          << answer_text(reply);
    }
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The channel is logged after trimming, and the count in Some(...) form.
    EXPECT_EQ(lines[0], R"([youtube_channel] invoked: channel_url="@c" max_results=Some(10))");
    // The blank standard-error line "  " is neither logged nor quoted, as the first case's "alpha
    // beta" shows.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.logged);
  }

  // The last case's failing reply is still scripted. This call only checks that a missing count is
  // logged as None.
  LogCapture log;
  ASSERT_FALSE(youtube_channel(app_, channel("@c")));
  EXPECT_EQ(log.lines().at(0), R"([youtube_channel] invoked: channel_url="@c" max_results=None)");
}

TEST_F(ScriptCommands, HungChannelListingIsKilledAtTheLimit) {
  fakes_.play({err("starting"), hang()});
  // A kill that comes before the fake starts its grandchild proves nothing about the group. The
  // helper clears the record and retries with limits from 1 s up to 16 s until a sleeper was
  // recorded.
  fakes_.run_until_the_hung_child_started_its_grandchild([&](std::chrono::seconds limit) {
    ScriptRun run = script_run(app_);
    run.time_limit = limit;
    auto reply = run_youtube_channel(run, channel("@c"));
    ASSERT_FALSE(reply);
    // The message gives the limit in whole seconds.
    EXPECT_EQ(reply.error().message, "youtube_channel timed out after " + std::to_string(limit.count()) + " s");
  });
  // The grandchild shares the child's group, so its end shows the kill reached the whole group.
  EXPECT_TRUE(fakes_.sleeper_ends()) << "the child's group lives on";
}

}  // namespace
}  // namespace corvane::acquire
