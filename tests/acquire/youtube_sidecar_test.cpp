/*
 * Tests the youtube_analyze and youtube_download commands against reply_child, installed as the
 * sidecar program in a folder handed to proc::set_sidecar_dir. Each test scripts the fake's output
 * and actions with FakeChildren::play, calls a command, and checks four things: the answer or
 * error text, the argv and reads the fake recorded, the lines LogCapture caught, and, for
 * downloads, which files exist afterwards and under what names. SetUp installs the fake and points
 * the sidecar lookup at it before any call, and TearDown clears that lookup again.
 */
#include "acquire/youtube_sidecar.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "proc/child.hpp"
#include "support.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace corvane::acquire {
namespace {

using namespace testing;
using test_support::LogCapture;

// Both commands run the one program at sidecar(), as the not-found message for a download shows.
class VideoSidecar : public ::testing::Test {
 protected:
  // The fake is copied in before the folder is named, so the first lookup already finds it.
  void SetUp() override {
    FakeChildren::install(sidecar());
    proc::set_sidecar_dir(fakes_.dir() / "sidecars");
  }
  // Clears the folder set in SetUp, so the next fixture's lookup does not reach this test's
  // removed files.
  void TearDown() override { proc::set_sidecar_dir(std::nullopt); }

  // The one sidecar path; both commands' not-found errors name youtube_analyze.
  fs::path sidecar() const { return fakes_.dir() / "sidecars" / "youtube_analyze"; }

  // Builds the args in the order the tests pass them. Unset fields mean no folder, no cookies and
  // no rename.
  static YoutubeDownloadArgs download(std::string url, std::optional<std::string> file_name = std::nullopt,
                                      std::optional<std::string> output_dir = std::nullopt,
                                      std::optional<std::string> cookie_file = std::nullopt) {
    YoutubeDownloadArgs args;
    args.url = std::move(url);
    args.output_dir = std::move(output_dir);
    args.cookie_file = std::move(cookie_file);
    args.file_name = std::move(file_name);
    return args;
  }

  FakeChildren fakes_;
};

TEST_F(VideoSidecar, AnalysisAnswersOnlyASuccessfulReply) {
  // An error string holding JSON whose error member is itself a JSON string holding a message with
  // blanks. The reply therefore carries two levels of encoded JSON, and the answer must be the
  // trimmed innermost message.
  const std::string nested = json::dump(Json{{"error", json::dump(Json{{"message", "  Sign in to confirm  "}})}});
  struct Case {
    const char* name;
    std::vector<Json> steps;
    std::string expected;  // the answer written out, or the error text
  };
  const std::vector<Case> cases = {
      {"success with members of its own",
       {out("fetching"), out(R"({"success":true,"title":"t","views":3})")},
       R"({"success":true,"title":"t","views":3})"},
      {"success then a failing exit status", {out(R"({"success":true})"), exit_with(3)}, R"({"success":true})"},
      {"success as a string", {out(R"({"success":"true"})")}, "Unknown error"},
      {"no error member", {out(R"({"success":false})")}, "Unknown error"},
      {"an array", {out(R"([{"success":true}])")}, "Unknown error"},
      {"an error text with blanks", {out(R"({"success":false,"error":"  video unavailable "})")}, "video unavailable"},
      {"an error holding nested replies",
       {out(R"({"success":false,"error":)" + json::dump(Json(nested)) + "}")},
       "Sign in to confirm"},
      {"standard error only",
       {err("Traceback (most recent call last):"), exit_with(1)},
       "No output from youtube_analyze"},
      {"a notice after the reply", {out(R"({"success":true})"), out("done")}, "Invalid JSON from youtube_analyze: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.play(Json(c.steps));
    // Analysis answers the reply unchanged on success, even after exit status 3. "true" as a
    // string, a missing error or an array gives "Unknown error". Error texts are trimmed and
    // unwrapped, and a line after the reply makes it invalid.
    expect_answer(youtube_analyze({.url = "u"}), c.expected);
  }
}

TEST_F(VideoSidecar, AnalysisLogsItsRunAndTheRawFailure) {
  LogCapture log;
  fakes_.play({err("  warming up "), out("page 1"),
               out(R"({"success":false,"error":"{\"message\":\" rate limited \"}"})"), exit_with(0)});
  // The URL is trimmed of a no-break space and a newline before it is handed to the sidecar.
  auto reply = youtube_analyze({.url = " \u00a0https://v.example/w?v=1\n"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "rate limited");
  // Analysis hands the sidecar nothing but the trimmed address.
  EXPECT_EQ(fakes_.only_args(), std::vector<std::string>{"https://v.example/w?v=1"});

  auto lines = log.lines();
  // Six lines: start, one standard-error line, two standard-output lines, the exit status, and the
  // failure.
  ASSERT_EQ(lines.size(), 6u);
  // The address goes to the sidecar whole; the log leaves its query out.
  EXPECT_EQ(lines[0], R"([youtube_analyze] start url="https://v.example/w?[redacted]")");
  // The two streams are read apart: only the order within each is fixed.
  std::vector<std::string> output(lines.begin() + 1, lines.begin() + 4);
  // Taking out the one stderr line leaves the two stdout lines, whose relative order is fixed.
  std::erase(output, R"([youtube_analyze] stderr: "warming up")");
  const std::vector<std::string> stdout_lines = {
      R"([youtube_analyze] stdout: "page 1")",
      R"([youtube_analyze] stdout: "{\"success\":false,\"error\":\"{\\\"message\\\":\\\" rate limited \\\"}\"}")"};
  EXPECT_EQ(output, stdout_lines);
  // The exit is logged in Some/None form: code 0, no signal.
  EXPECT_EQ(lines[4], "[youtube_analyze] terminated: code: Some(0), signal: None");
  // The failure is logged raw, before it is unwrapped and trimmed to "rate limited".
  EXPECT_EQ(lines[5], R"([youtube_analyze] failed: "{\"message\":\" rate limited \"}")");

  // Stopped so the second capture sees only the second run.
  log.stop();
  LogCapture success;
  fakes_.play({out(R"({"success":true})")});
  ASSERT_TRUE(youtube_analyze({.url = "u"}));
  EXPECT_EQ(success.lines().back(), "[youtube_analyze] success");
}

TEST_F(VideoSidecar, StartFailuresNameTheirStep) {
  // The explicit length keeps an embedded NUL and the bytes after it in the address. An argument
  // holding a NUL cannot be passed to a program, so the start fails and nothing runs.
  auto refused = youtube_analyze({.url = std::string("https://v.example/\0--download", 27)});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("youtube_analyze sidecar 실행 실패: ")) << refused.error().message;
  EXPECT_TRUE(fakes_.starts().empty());

  // The sidecar file is replaced by text that is no program, so starting it fails, and the message
  // names the download step.
  std::ofstream(sidecar(), std::ios::trunc) << "not a program\n";
  auto garbage = youtube_download(download("u"));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message.starts_with("youtube_download sidecar 실행 실패: ")) << garbage.error().message;

  // With the file gone, both commands answer the not-found message naming youtube_analyze.
  fs::remove(sidecar());
  for (const std::string& missing :
       {answer_text(youtube_analyze({.url = "u"})), answer_text(youtube_download(download("u")))}) {
    EXPECT_TRUE(missing.starts_with("youtube_analyze sidecar를 찾을 수 없습니다: ")) << missing;
  }
}

// The hung child prints a progress line, then hangs while its grandchild sleeps in its group.
TEST_F(VideoSidecar, HungAnalysisIsKilledAtTheLimit) {
  fakes_.play({out("50%"), hang()});
  fakes_.run_until_the_hung_child_started_its_grandchild([](std::chrono::seconds limit) {
    // run_youtube_analyze takes the limit directly, so the helper can grow it.
    auto reply = run_youtube_analyze({.url = "u"}, limit);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "youtube_analyze timed out after " + std::to_string(limit.count()) + " s");
  });
  EXPECT_TRUE(fakes_.sleeper_ends()) << "the child's group lives on";
}

// The folder and the cookies file reach the sidecar as the names of what the program holds (the cookies
// under their own file name), after their flags; the log keeps the page's text.
TEST_F(VideoSidecar, DownloadCommandLineAndLog) {
  // Two levels that do not exist yet; the end of the test checks that the download created them.
  const fs::path videos = fakes_.dir() / "videos" / "new";
  const fs::path cookies = fakes_.dir() / "cookies.txt";
  std::ofstream(cookies) << "# cookies";
  // The log quotes the trimmed path the page gave, never the held name.
  const std::string logged_dir = R"([youtube_download] output_dir=)" + text::debug_quote(videos.native());
  const std::string logged_cookies = R"([youtube_download] cookie_file=)" + text::debug_quote(cookies.native());
  struct Case {
    std::optional<std::string> output_dir;
    std::optional<std::string> cookie_file;
    std::vector<std::string> flags;   // after "--download" and the address, each followed by a held name
    std::vector<std::string> logged;  // after the start line
  };
  // Blanks are trimmed, and a value that is empty or blank counts as absent: the "" cookies and
  // the " " folder add no flag.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}, {}},
      {" " + videos.native() + " ", "", {"--output-dir"}, {logged_dir}},
      {" ", " " + cookies.native() + " ", {"--cookies"}, {logged_cookies}},
      {videos.native(), cookies.native(), {"--output-dir", "--cookies"}, {logged_dir, logged_cookies}},
  };
  // Handed names begin with this process's /proc fd folder, so the sidecar reaches the folder and
  // the cookies through descriptors this process holds.
  const std::string held = "/proc/" + std::to_string(::getpid()) + "/fd/";
  fakes_.play({out(R"({"success":true})")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.size());
    fakes_.forget();
    LogCapture log;
    auto reply = youtube_download(download(" https://v/1 ", std::nullopt, c.output_dir, c.cookie_file));
    ASSERT_TRUE(reply) << reply.error().message;
    const auto args = fakes_.only_args();
    ASSERT_EQ(args.size(), 2 + 2 * c.flags.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 2),
              (std::vector<std::string>{"--download", "https://v/1"}));
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(args[2 + 2 * i], c.flags[i]);
      EXPECT_TRUE(args[3 + 2 * i].starts_with(held)) << args[3 + 2 * i];
      if (c.flags[i] == "--cookies") {
        // The cookies are handed as a held folder's name followed by the file's own name.
        EXPECT_TRUE(args[3 + 2 * i].ends_with("/cookies.txt")) << args[3 + 2 * i];
      }
    }
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 1 + c.logged.size());
    EXPECT_EQ(lines[0], R"([youtube_download] start url="https://v/1")");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.logged.size()), c.logged);
    // The reply named no download, so the success line shows an empty path.
    EXPECT_EQ(lines.back(), R"([youtube_download] success path="")");
  }
  EXPECT_TRUE(fs::is_directory(videos));
}

// The sidecar reads the cookies and writes the video through the names it was handed, and names them so
// in what it prints; the page and the log see only the user's paths, and the rename happens in the folder
// held, even after the folder's path was given to another folder.
TEST_F(VideoSidecar, DownloadIsHandedHeldPathsAndAnsweredInTheUsersTerms) {
  const fs::path videos = fakes_.dir() / "videos";
  const fs::path moved = fakes_.dir() / "moved";
  const fs::path cookies = fakes_.dir() / "cookies.txt";
  std::ofstream(cookies) << "# the user's cookies";
  // The fake replaces <--output-dir> and <--cookies> with the held names it was handed. The
  // command must map those back to the user's paths, in download_path and in the files array,
  // including the object key.
  const Json reply_line = {{"success", true},
                           {"download_path", "<--output-dir>/video.mp4"},
                           {"files", Json::array({"<--output-dir>/video.mp4", {{"<--cookies>", 1}}})}};
  struct Case {
    const char* name;
    std::optional<std::string> file_name;
    bool swap_folder;  // the folder's path given to a new folder while the sidecar runs
    std::string download_path;
  };
  const Case cases[] = {
      {"no rename", std::nullopt, false, (videos / "video.mp4").native()},
      {"a rename", "final", false, (videos / "final.mp4").native()},
      {"a rename in the folder held, moved away", "final", true, (videos / "final.mp4").native()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(videos);
    fs::remove_all(moved);
    // The fake reads the cookies through the held name, writes the video into the held folder, and
    // prints a held path on standard error.
    std::vector<Json> steps = {read_step("<--cookies>"), write_step("<--output-dir>/video.mp4", "downloaded"),
                               err("saved <--output-dir>/video.mp4")};
    // While the sidecar runs, the folder is moved away and a new folder holding a decoy takes its
    // path. The held descriptor still leads to the moved folder.
    if (c.swap_folder) {
      steps.push_back(run_step({"mv", videos.native(), moved.native()}));
      steps.push_back(run_step({"mkdir", videos.native()}));
      steps.push_back(write_step(videos.native() + "/video.mp4", "a decoy"));
    }
    steps.push_back(out(json::dump(reply_line)));
    fakes_.play(Json(steps));
    fakes_.forget();
    LogCapture log;
    auto reply = youtube_download(download("u", c.file_name, videos.native() + "/", cookies.native()));
    ASSERT_TRUE(reply) << reply.error().message;

    // The fake read the user's cookies through the name it was handed.
    EXPECT_EQ(fakes_.reads(), std::vector<std::string>{"# the user's cookies"});
    // The expected files use the user's paths, the cookies file appearing as an object key.
    const Json files = Json::array({(videos / "video.mp4").native(), {{cookies.native(), 1}}});
    Json expected = {{"success", true}, {"download_path", c.download_path}, {"files", files}};
    // A rename writes the new path into both download_path and path.
    if (c.file_name) expected["path"] = c.download_path;  // a rename sets both
    EXPECT_EQ(*reply, expected);
    EXPECT_TRUE(
        log.has(R"([youtube_download] stderr: )" + text::debug_quote("saved " + videos.native() + "/video.mp4")));
    EXPECT_EQ(log.lines().back(), "[youtube_download] success path=" + text::debug_quote(c.download_path));
    // No held /proc name reaches the log.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;

    // After the swap, the video and its rename live in the moved folder; the decoy folder keeps
    // only its own file.
    const fs::path held = c.swap_folder ? moved : videos;
    EXPECT_EQ(test_support::read_file(held / (c.file_name ? "final.mp4" : "video.mp4")), "downloaded");
    if (c.swap_folder) {
      EXPECT_EQ(test_support::names_in(videos), std::vector<std::string>{"video.mp4"});
      EXPECT_EQ(test_support::read_file(videos / "video.mp4"), "a decoy");
    }
  }
}

// A path that cannot be handed ends the call before the sidecar starts; a downloaded file behind a link in
// a folder others may change is not believed, nor renamed through it.
TEST_F(VideoSidecar, DownloadPathsThatCannotBeHandedOrRenamed) {
  const fs::path mine = fakes_.dir() / "mine";
  fs::create_directories(mine);
  std::ofstream(mine / "cookies.txt") << "# private";
  // `link` leads to `mine` from a folder the error text calls open to other users. Any path
  // through it is refused before the sidecar starts.
  const fs::path link = test_support::link_in_open_folder(fakes_.dir() / "shared", "out", mine);
  const std::string in_open_folder = link.native() + " is a link in a folder other users may change";
  const std::string start_failed = "youtube_download sidecar 실행 실패: ";
  struct Case {
    const char* name;
    std::optional<std::string> output_dir;
    std::optional<std::string> cookie_file;
    std::string error;
  } cases[] = {
      {"a folder through the link", (link / "videos").native(), std::nullopt, start_failed + in_open_folder},
      {"cookies through the link", std::nullopt, (link / "cookies.txt").native(), start_failed + in_open_folder},
      {"missing cookies", std::nullopt, (mine / "gone.txt").native(),
       start_failed + (mine / "gone.txt").native() + ": No such file or directory"},
      {"a folder as cookies", std::nullopt, mine.native(), start_failed + mine.native() + ": Is a directory"},
      {"a good folder, refused cookies", (mine / "videos").native(), (link / "cookies.txt").native(),
       start_failed + in_open_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.forget();
    // A file name is given, so a rename would be attempted if the start got that far.
    auto reply = youtube_download(download("u", "x", c.output_dir, c.cookie_file));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.error);
    EXPECT_TRUE(fakes_.starts().empty());
  }
  EXPECT_FALSE(fs::exists(mine / "videos" / "videos"));

  std::ofstream(mine / "video.mp4") << "downloaded";
  // The sidecar reports a file reached through the link. The file exists in mine, but the answer
  // must refuse it.
  fakes_.play({out(json::dump(Json{{"success", true}, {"download_path", (link / "video.mp4").native()}}))});
  auto renamed = youtube_download(download("u", "final"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, "다운로드한 영상 파일 확인 실패: " + in_open_folder);
  // Marked as refused, not merely failed.
  EXPECT_TRUE(renamed.error().refused);
  // Nothing was renamed: video.mp4 keeps its name and no final.mp4 appears.
  EXPECT_EQ(test_support::names_in(mine), (std::vector<std::string>{"cookies.txt", "video.mp4", "videos"}));
}

TEST_F(VideoSidecar, DownloadFailureIsLoggedRawAndAnsweredCleaned) {
  LogCapture log;
  const fs::path video = fakes_.dir() / "v.mp4";
  std::ofstream(video) << "video";
  fakes_.play(
      {out(json::dump(Json{{"success", false}, {"error", R"({"error":" HTTP 403 "})"}, {"path", video.string()}}))});
  auto reply = youtube_download(download("u", "renamed"));
  ASSERT_FALSE(reply);
  // The answer is the inner error, trimmed.
  EXPECT_EQ(reply.error().message, "HTTP 403");
  // The log keeps the raw error text.
  EXPECT_EQ(log.lines().back(), R"([youtube_download] failed: "{\"error\":\" HTTP 403 \"}")");
  // A failed download renames nothing, though a name was asked for.
  EXPECT_TRUE(fs::exists(video));
}

// The download is believed only where the sidecar was told to download: in the folder it was handed (by any
// name that leads there, or in a folder below it), a file of the user's own; handed no folder, where the
// path leads. Anything else fails with the cause, and nothing is renamed.
TEST_F(VideoSidecar, TheDownloadIsBelievedOnlyWhereItWasToBeMade) {
  const fs::path videos = fakes_.dir() / "videos";
  const fs::path elsewhere = fakes_.dir() / "elsewhere.mp4";
  std::ofstream(elsewhere) << "another video";
  // Giving the file to another user needs root, so that case is only added when running as uid 0.
  const bool root = ::geteuid() == 0;
  const std::string failed = "다운로드한 영상 파일 확인 실패: ";
  const std::string outside = " lies outside the folder it was to be made in";
  struct Case {
    const char* what;
    bool handed;              // the folder is handed to the sidecar
    std::string written;      // where the sidecar writes the video ("" for nowhere)
    std::string reported;     // the path it reports
    bool theirs = false;      // the video is given to another user once written
    std::string answer = {};  // the renamed path, or the error text
  };
  std::vector<Case> cases{
      {"in the folder", true, "<--output-dir>/v.mp4", "<--output-dir>/v.mp4", false, (videos / "final.mp4").native()},
      {"by the folder's own path", true, "<--output-dir>/v.mp4", (videos / "v.mp4").native(), false,
       (videos / "final.mp4").native()},
      {"in a folder below", true, "<--output-dir>/sub/v.mp4", "<--output-dir>/sub/v.mp4", false,
       (videos / "sub" / "final.mp4").native()},
      {"a relative name", true, "<--output-dir>/v.mp4", "v.mp4", false, failed + "v.mp4 is a relative path"},
      {"a file elsewhere", true, "<--output-dir>/v.mp4", elsewhere.native(), false,
       failed + elsewhere.native() + outside},
      {"nothing written", true, "", "<--output-dir>/v.mp4", false,
       failed + (videos / "v.mp4").native() + ": No such file or directory"},
      {"no folder handed, a relative name", false, "", "v.mp4", false, failed + "v.mp4 is a relative path"},
      {"no folder handed, a file where the path leads", false, "", elsewhere.native(), false,
       (fakes_.dir() / "final.mp4").native()},
  };
  if (root) {
    cases.push_back({"another user's, in the folder", true, "<--output-dir>/v.mp4", "<--output-dir>/v.mp4", true,
                     failed + (videos / "v.mp4").native() + " is a file of another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(videos);
    // The subfolder is made fresh each time, so the "below" case can write into it.
    fs::create_directories(videos / "sub");
    std::vector<Json> steps;
    // An empty `written` leaves the reported file missing, so the check fails with the system's
    // text.
    if (!c.written.empty()) steps.push_back(write_step(c.written, "downloaded"));
    // Gives the written file to another uid once the fake has written it.
    if (c.theirs) steps.push_back(run_step({"chown", "65534", c.written}));
    steps.push_back(out(json::dump(Json{{"success", true}, {"download_path", c.reported}})));
    fakes_.play(Json(steps));
    // A name is always asked for here, so a believed download comes back renamed to final.
    auto reply = youtube_download(download("u", "final", c.handed ? std::optional(videos.native()) : std::nullopt));
    // Answers beginning with "/" are renamed paths; the others are error texts.
    if (c.answer.starts_with("/")) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ((*reply)["download_path"], c.answer);
      EXPECT_TRUE(fs::exists(c.answer));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.answer);
      // A refusal renames nothing.
      EXPECT_FALSE(fs::exists(videos / "final.mp4"));
    }
  }
  // The no-folder case renames elsewhere.mp4 into fakes_.dir(), outside the folder the loop
  // clears, so its result is removed here.
  fs::remove(fakes_.dir() / "final.mp4");
}

// The downloaded file's new name, on real files.
TEST_F(VideoSidecar, DownloadRenameTable) {
  // What sits at folder/old.mp4 before the call; only the "old" cases rename onto it.
  enum class At { nothing, file, folder, same_file };
  // Which path members the sidecar's reply carries.
  enum class Member { download_path, path_only, null_download_path, nul_in_path };
  struct Case {
    const char* name;
    std::string downloaded;                             // the sidecar's file name
    std::optional<std::string> wanted;                  // fileName
    At at = At::nothing;                                // what is at the target before
    std::optional<std::string> renamed = std::nullopt;  // the new name; none: the reply unchanged
    std::string error = {};
    Member member = Member::download_path;
  };
  // Blanks and non-ASCII letters become '_', and the download's extension replaces the wanted one:
  // "  내 clip 01.mkv " becomes "__clip_01.mp4". "video." gives the empty extension, so "final". A
  // leading dot is a name, not an extension, so ".notes.mp4". "video.mkv" would give video.mp4,
  // the present name, so nothing changes. ".", "..", blank or no name rename nothing.
  const std::vector<Case> cases = {
      {"blanks and Hangul, the download's extension", "video.mp4", "  내 clip 01.mkv ", At::nothing, "__clip_01.mp4"},
      {"no extension wanted", "video.webm", "final", At::nothing, "final.webm"},
      {"a download without extension", "video", "final.mkv", At::nothing, "final.mkv"},
      {"a download ending in a dot", "video.", "final.mkv", At::nothing, "final"},
      {"a hidden-style name", "video.mp4", ".notes", At::nothing, ".notes.mp4"},
      {"the present name", "video.mp4", "video.mkv", At::nothing, std::nullopt},
      {"a file at the target is replaced", "video.mp4", "old", At::file, "old.mp4"},
      {"a folder at the target survives", "video.mp4", "old", At::folder, std::nullopt,
       "기존 영상 파일 삭제 실패: Is a directory"},
      {"the same file under both names", "video.mp4", "old", At::same_file, std::nullopt},
      {"a single dot", "video.mp4", ".", At::nothing, std::nullopt},
      {"two dots", "video.mp4", " .. ", At::nothing, std::nullopt},
      {"a blank name", "video.mp4", " \t", At::nothing, std::nullopt},
      {"no name", "video.mp4", std::nullopt, At::nothing, std::nullopt},
      {"download_path null beside a path", "video.mp4", "x", At::nothing, std::nullopt, "", Member::null_download_path},
      {"only path", "video.mp4", "x", At::nothing, "x.mp4", "", Member::path_only},
      {"a path cut short by a NUL", "video.mp4", "x", At::nothing, std::nullopt,
       "다운로드한 영상 파일 확인 실패: a name holding a NUL character names no file", Member::nul_in_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fakes_.dir() / "downloads";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path from = folder / c.downloaded;
    std::ofstream(from) << "downloaded";
    const fs::path target = folder / "old.mp4";
    if (c.at == At::file) std::ofstream(target) << "earlier";
    if (c.at == At::folder) fs::create_directory(target);
    // A hard link makes both names one file; the reply comes back unchanged and both names
    // survive.
    if (c.at == At::same_file) fs::create_hard_link(from, target);

    Json sent = {{"success", true}, {"title", "t"}};
    if (c.member == Member::download_path) sent["download_path"] = from.string();
    if (c.member == Member::null_download_path) sent["download_path"] = nullptr;
    // A NUL inside download_path: the text names no file, so the check fails.
    if (c.member == Member::nul_in_path) sent["download_path"] = from.string() + std::string("\0.mkv", 5);
    // Without a download_path, path alone is renamed. Beside a null download_path, path is left as
    // it was.
    if (c.member == Member::path_only || c.member == Member::null_download_path) sent["path"] = from.string();
    fakes_.play({out(json::dump(sent))});
    LogCapture log;
    auto reply = youtube_download(download("u", c.wanted));

    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
    } else {
      ASSERT_TRUE(reply) << reply.error().message;
      // Unchanged cases expect the sent reply exactly. A rename rewrites both path members.
      Json expected = sent;
      if (c.renamed) {
        expected["download_path"] = (folder / *c.renamed).string();
        expected["path"] = (folder / *c.renamed).string();
      }
      EXPECT_EQ(*reply, expected);
      // The logged path is empty when download_path is null, else the new name or the one
      // reported.
      const std::string shown = c.member == Member::null_download_path ? ""
                                : c.renamed                            ? (folder / *c.renamed).string()
                                                                       : sent["download_path"].get<std::string>();
      EXPECT_EQ(log.lines().back(), "[youtube_download] success path=" + text::debug_quote(shown));
    }
    if (c.renamed) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(test_support::read_file(folder / *c.renamed), "downloaded");
    } else {
      // Without a rename the downloaded file stays where it was.
      EXPECT_TRUE(fs::is_regular_file(from));
    }
    if (c.at == At::folder) {
      // The folder at the target survives the failed replace.
      EXPECT_TRUE(fs::is_directory(target));
    }
    if (c.at == At::same_file) {
      // Both names still lead to one file.
      EXPECT_TRUE(fs::equivalent(from, target));
    }
  }
}

}  // namespace
}  // namespace corvane::acquire
