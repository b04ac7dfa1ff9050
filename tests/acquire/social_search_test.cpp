/*
 * Tests social_search, which starts the media_bridge sidecar with a command line built from
 * SocialSearchArgs and answers with the JSON that the sidecar prints. Each test installs a
 * scripted child at the sidecar path and points the sidecar lookup at its folder; TearDown clears
 * that setting again. A test plays a script of steps such as output, file writes, exits and hangs,
 * runs the search, then checks the recorded arguments and starts.
 */
#include "acquire/social_search.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "proc/child.hpp"
#include "shell/dispatch.hpp"
#include "support.hpp"
#include "support/files.hpp"

namespace corvane::acquire {
namespace {

using namespace testing;

class SocialSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeChildren::install(fakes_.dir() / "sidecars" / "media_bridge");
    proc::set_sidecar_dir(fakes_.dir() / "sidecars");
  }
  // Clears the sidecar folder set in SetUp, so that it does not carry over into other tests.
  void TearDown() override { proc::set_sidecar_dir(std::nullopt); }

  // A search for the query "q" on the given platform; max_results stays unset unless it is given.
  static SocialSearchArgs search(std::string platform, std::optional<std::uint32_t> max_results = std::nullopt) {
    SocialSearchArgs args;
    args.platform = std::move(platform);
    args.query = "q";
    args.max_results = max_results;
    return args;
  }

  FakeChildren fakes_;
};

TEST_F(SocialSearch, CommandLineCapsTheCountAndDownloadsOnlyWhereAsked) {
  struct Case {
    const char* name;
    SocialSearchArgs args;
    std::vector<std::string> expected;
  };
  // Copies the args, applies the change and returns the copy, so each case can edit a few fields
  // of a base search.
  auto with = [](SocialSearchArgs args, auto change) {
    change(args);
    return args;
  };
  // The expected argv: --mode is always passed, and it is empty when unset; any download flags
  // follow it.
  auto line = [](std::string platform, std::string count, std::vector<std::string> tail = {}) {
    std::vector<std::string> argv = {"--social-search", "--platform", platform, "--query", "q",
                                     "--max-results",   count,        "--mode", ""};
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  // Counts: an unset count gives 20 and 0 is raised to 1. tiktok and douyin cap at 400 and every
  // other platform at 200; the cap's platform match ignores case and blanks, while the platform
  // itself is passed trimmed with its case kept.
  const std::vector<Case> cases = {
      {"no count: 20", search("instagram"), line("instagram", "20")},
      {"0 becomes 1", search("tiktok", 0), line("tiktok", "1")},
      {"tiktok caps at 400", search("tiktok", 1000), line("tiktok", "400")},
      {"douyin caps at 400", search("douyin", 401), line("douyin", "400")},
      {"others cap at 200", search("youtube", 1000), line("youtube", "200")},
      {"a blank platform caps at 200", search("  ", 4294967295u), line("", "200")},
      {"the cap ignores case and blanks; the platform keeps its case", search("  TIKTOK ", 500), line("TIKTOK", "400")},
      {"trimmed query and mode",
       with(search("x", 7),
            [](auto& a) {
              // An ideographic space and a newline are trimmed just like plain blanks.
              a.query = "\u3000 고양이 영상 \n";
              a.mode = " hot ";
            }),
       {"--social-search", "--platform", "x", "--query", "고양이 영상", "--max-results", "7", "--mode", "hot"}},
      {"download with a folder, any letter case",
       with(search("XiaoHongShu"),
            [&](auto& a) {
              a.download = true;
              // The folder is trimmed, made, and then passed as a descriptor path. The download
              // flags apply to xiaohongshu in any letter case.
              a.output_dir = " " + (fakes_.dir() / "notes").native() + " ";
            }),
       line("XiaoHongShu", "20", {"--download", "--output-dir", "<held>"})},
      {"download with a blank folder",
       with(search("xiaohongshu"),
            [](auto& a) {
              a.download = true;
              // A blank folder passes --download alone.
              a.output_dir = " ";
            }),
       line("xiaohongshu", "20", {"--download"})},
      {"download without a folder", with(search("xiaohongshu"), [](auto& a) { a.download = true; }),
       line("xiaohongshu", "20", {"--download"})},
      {"download on another platform is dropped",
       with(search("tiktok"),
            [](auto& a) {
              a.download = true;
              a.output_dir = "/data";
            }),
       line("tiktok", "20")},
      {"no download: the folder is ignored",
       with(search("xiaohongshu"),
            [](auto& a) {
              a.download = false;
              a.output_dir = "/data";
            }),
       line("xiaohongshu", "20")},
  };
  // One script serves every case; forget clears what the previous case recorded.
  fakes_.play({out(R"({"success":true})")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.forget();
    auto reply = social_search(c.args);
    ASSERT_TRUE(reply) << reply.error().message;
    auto args = fakes_.only_args();
    // The folder goes as the name of the folder held, whatever its number.
    for (auto& arg : args) {
      if (arg.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) arg = "<held>";
    }
    EXPECT_EQ(args, c.expected);
  }
  // The trimmed folder of the download case was created.
  EXPECT_TRUE(fs::is_directory(fakes_.dir() / "notes"));
}

// The download folder is walked (made when missing) and handed held; every string of the reply names it as
// the user did, and a folder behind a link in a folder others may change stops the search before it starts.
TEST_F(SocialSearch, TheDownloadFolderIsHandedHeld) {
  auto args = search("xiaohongshu");
  args.download = true;
  const fs::path notes = fakes_.dir() / "notes" / "new";
  args.output_dir = notes.native();
  // The child writes 1.jpg into the folder it was handed and prints strings that name that folder
  // as <--output-dir>. In the answer, each such string, in keys and in values alike, reads as
  // notes/new, the path the user gave.
  fakes_.play(
      {write_step("<--output-dir>/1.jpg", "image"),
       out(R"({"saved":["<--output-dir>/1.jpg"],"by_path":{"<--output-dir>/1.jpg":{"dir":"<--output-dir>"}},"n":1})")});
  auto reply = social_search(args);
  ASSERT_TRUE(reply) << reply.error().message;
  const std::string image = (notes / "1.jpg").native();
  EXPECT_EQ(json::to_json(*reply),
            (Json{{"saved", Json::array({image})}, {"by_path", {{image, {{"dir", notes.native()}}}}}, {"n", 1}}));
  EXPECT_EQ(test_support::read_file(notes / "1.jpg"), "image");

  // A link to notes placed in a folder that other users may change. A download folder under it is
  // refused before any child starts.
  const fs::path link = test_support::link_in_open_folder(fakes_.dir() / "shared", "out", fakes_.dir() / "notes");
  args.output_dir = " " + (link / "new").native();
  fakes_.forget();
  auto refused = social_search(args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "social_search sidecar 실행 실패: " + link.native() + " is a link in a folder other users may change");
  EXPECT_TRUE(fakes_.starts().empty());
}

TEST_F(SocialSearch, AnyReplyValueIsTheAnswerUnjudged) {
  struct Case {
    std::vector<Json> steps;
    std::string expected;  // the answer written out, or the error text
  };
  // The last line printed is parsed and answered whatever it says: a reply with success false, an
  // array despite exit code 2, or a bare number. Output on stderr alone gives No output, and a
  // last line that is not JSON gives the invalid-JSON error.
  const std::vector<Case> cases = {
      {{out("searching"), out(R"({"success":false,"error":"login required","b":1})")},
       R"({"b":1,"error":"login required","success":false})"},
      {{out(R"([{"id":"1"},{"id":"2"}])"), exit_with(2)}, R"([{"id":"1"},{"id":"2"}])"},
      {{out("42")}, "42"},
      {{err("Traceback (most recent call last):"), exit_with(1)}, "No output from social_search"},
      {{out("{}"), out("done.")}, "Invalid JSON from social_search: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fakes_.play(Json(c.steps));
    expect_answer(social_search(search("tiktok")), c.expected);
  }
}

// The reply is read once and answered as the generic value it stands for, as the page always got it:
// keys sorted, the last of repeated keys, escapes decoded, numbers as the general library writes them.
TEST_F(SocialSearch, ThePageGetsTheRepliesGenericValue) {
  // Replies with repeated keys, escapes, integers beyond 64 bits and several float forms. The
  // expected text is the general library's own parse and dump of the same reply.
  const std::vector<std::string> replies = {
      R"({"z":1,"results":[{"title":"\u00e9\ud83c\udfac\n\"q\"","b":2,"a":1,"b":3}],"a":{"\u0041":0,"@":-1}})",
      R"([18446744073709551615,18446744073709551616,-9223372036854775808,0.1,1.5e300,-0.0,3.0,2.5E-7,1e14])",
      R"({"success":false,"error":"\/tmp\/x\u0000\t","nested":[[[{}]],[],""]})",
  };
  const shell::CommandEntry entry = shell::command<&social_search>("social_search");
  shell::AppHandle app;
  // The payload is decoded once and reused for every reply.
  auto payload = shell::decode_payload(entry, false, std::string(R"({"platform":"tiktok","query":"q"})"));
  ASSERT_TRUE(payload);
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    fakes_.play({out("progress"), out(reply)});
    auto answer = shell::run_command(entry, app, *payload);
    ASSERT_TRUE(answer) << answer.error().message;
    auto text = shell::read_to_end(std::move(*answer));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, json::dump(*json::parse(reply)));
  }
}

TEST_F(SocialSearch, StartFailures) {
  auto args = search("tiktok");
  // A NUL in the query stops the search before the start, so no child is ever started.
  args.query = std::string("a\0b", 3);
  auto refused = social_search(args);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("social_search sidecar 실행 실패: ")) << refused.error().message;
  EXPECT_TRUE(fakes_.starts().empty());

  // Without the sidecar file the search fails with the not-found message.
  fs::remove(fakes_.dir() / "sidecars" / "media_bridge");
  auto missing = social_search(search("tiktok"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("media_bridge sidecar를 찾을 수 없습니다: "))
      << missing.error().message;
}

TEST_F(SocialSearch, OnlyASearchWithoutDownloadHasATimeLimit) {
  // A hung search without download fails at the limit with the timeout message, and afterwards the
  // child's whole process group must have ended.
  fakes_.play({hang()});
  fakes_.run_until_the_hung_child_started_its_grandchild([&](std::chrono::seconds limit) {
    auto hung = run_social_search(search("tiktok"), limit);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message, "social_search timed out after " + std::to_string(limit.count()) + " s");
  });
  EXPECT_TRUE(fakes_.sleeper_ends()) << "the child's group lives on";

  auto downloading = search("xiaohongshu");
  downloading.download = true;
  // A download search that takes 2 s still succeeds under a 1 s limit, because downloads run
  // without a time limit.
  fakes_.play({sleep_for(2), out(R"({"success":true})")});
  auto reply = run_social_search(downloading, 1s);
  ASSERT_TRUE(reply) << reply.error().message;
}

}  // namespace
}  // namespace corvane::acquire
