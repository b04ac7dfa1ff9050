// The subtitle-band blur against the fake renderer sidecar in its blur mode, which follows a plan file
// beside its input.
#include "shopping/blur.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shopping/testing.hpp"
#include "support/files.hpp"
#include "support/waiting.hpp"

namespace corvane::shopping {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDefaultFailure = "자막 제거에 실패했습니다.";

BlurArgs blur_of(const std::string& path) {
  BlurArgs args;
  args.path = path;
  return args;
}

TEST(ShoppingBlur, SettingsAreDefaultedAndRaised) {
  struct Case {
    const char* payload;
    std::vector<std::string> args;
  } cases[] = {
      {R"({"path":"v"})",
       {"--x", "0", "--y", "1550", "--width", "1080", "--height", "180", "--blur", "25", "--power", "6"}},
      {R"({"path":"v","x":null,"y":null,"width":null,"height":null,"blur":null,"power":null})",
       {"--x", "0", "--y", "1550", "--width", "1080", "--height", "180", "--blur", "25", "--power", "6"}},
      {R"({"path":"v","x":-5,"y":99999,"width":1,"height":-2147483648,"blur":0,"power":9})",
       {"--x", "0", "--y", "99999", "--width", "2", "--height", "2", "--blur", "1", "--power", "6"}},
      {R"({"path":"v","x":7,"y":0,"width":640,"height":2,"blur":1,"power":-3})",
       {"--x", "7", "--y", "0", "--width", "640", "--height", "2", "--blur", "1", "--power", "1"}},
      {R"({"path":"v","power":0})",
       {"--x", "0", "--y", "1550", "--width", "1080", "--height", "180", "--blur", "25", "--power", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto node = json::parse_generic(c.payload);
    ASSERT_TRUE(node) << node.error().message;
    CommandPayload payload{false, std::move(*node)};
    auto args = shell::detail::read_payload<BlurArgs>("shopping_blur_video_subtitle_area", payload);
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(blur_settings_args(*args), c.args);
  }
}

class ShoppingBlurRun : public ::testing::Test {
 protected:
  void SetUp() override {
    sidecars_.media_bridge();
    ::setenv("FAKE_SIDECAR_LOG", (temp_.path / "sidecar.log").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_SIDECAR_LOG");
    ::unsetenv("FAKE_GATE");
  }

  // A video whose blur run follows `plan` (none: the fake answers success).
  fs::path video(const std::string& name, const std::optional<Json>& plan = std::nullopt) {
    const fs::path file = temp_.path / name;
    testing::write_file(file, "video");
    if (plan) testing::write_file(fs::path(file.native() + ".plan.json"), plan->dump());
    return file;
  }

  testing::Sidecars sidecars_;
  TempDir temp_{"corvane-shop-blur"};
};

TEST_F(ShoppingBlurRun, SendsTheFifteenArgumentsAndAnswersTheReply) {
  const fs::path file =
      video("clip one.mp4",
            Json{{"stdout", {"progress 10%", R"({"success":true,"z":1,"a":{"d":1,"c":2}})", "  ", {{"b64", "/w=="}}}}});
  auto out = testing::call<&shopping_blur_video_subtitle_area>(
      "shopping_blur_video_subtitle_area", Json{{"path", "  " + file.native() + "\n"}, {"power", 3}}.dump());
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"({"a":{"c":2,"d":1},"success":true,"z":1})");
  const Json record = Json::parse(test_support::read_file(temp_.path / "sidecar.log"));
  // The video under its own name in our open private folder.
  const std::string input = record["argv"][2].get<std::string>();
  EXPECT_TRUE(input.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << input;
  EXPECT_TRUE(input.ends_with("/clip one.mp4")) << input;
  EXPECT_EQ(record["argv"],
            (std::vector<std::string>{"--shopping-blur-subtitle-area", "--input", input, "--x", "0", "--y", "1550",
                                      "--width", "1080", "--height", "180", "--blur", "25", "--power", "3"}));
  EXPECT_EQ(record["read"], "video");
}

// The sidecar reads a second name of the checked video in a private folder and writes its output there;
// the output is moved out beside the video. Whatever bears the video's name meanwhile (a FIFO, another file,
// put back or not) is never read, and a link planted at the output's name is replaced, not written through.
TEST_F(ShoppingBlurRun, TheSidecarNeverSeesTheVideosName) {
  const fs::path gate = temp_.path / "gate";
  ::setenv("FAKE_GATE", gate.c_str(), 1);
  const fs::path victim = temp_.path / "victim.txt";
  testing::write_file(victim, "precious");
  const fs::path spare = temp_.path / "spare.mp4";
  const auto fifo = [](const fs::path& video) {
    fs::remove(video);
    ASSERT_EQ(::mkfifo(video.c_str(), 0600), 0);
  };
  const auto other_file = [this](const fs::path& video) {
    const fs::path other = temp_.path / "other.mp4";
    testing::write_file(other, "other");
    fs::rename(other, video);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& video)> swap;
    bool back;  // the video is put back before the sidecar goes on
  } cases[] = {
      {"a FIFO", fifo, false},
      {"a FIFO and back", fifo, true},
      {"another file", other_file, false},
      {"another file and back", other_file, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(temp_.path / "sidecar.log");
    const fs::path file = video("swapped" + std::to_string(n++) + ".mp4");
    const fs::path output = file.native() + ".blurred.mp4";
    fs::create_symlink(victim, output);
    auto swapper = std::async(std::launch::async, [&] {
      if (!test_support::wait_until([&] { return fs::exists(gate.native() + ".started"); })) return;
      fs::rename(file, spare);
      c.swap(file);
      if (c.back) {
        fs::remove(file);
        fs::rename(spare, file);
      }
      testing::write_file(gate, "");
    });
    const std::string outcome = test_support::outcome_unless_held<std::string>(
        [&] {
          auto got = shopping_blur_video_subtitle_area(blur_of(file.native()));
          return got ? got->dump() : got.error().message;
        },
        file, 15s);
    swapper.get();
    EXPECT_EQ(outcome, Json({{"output_path", output.native()}, {"success", true}}).dump());
    const Json record = Json::parse(test_support::read_file(temp_.path / "sidecar.log"));
    EXPECT_EQ(record["read"], "video");
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(test_support::read_file(output), "blurred video");
    EXPECT_EQ(test_support::read_file(victim), "precious");
    for (const auto& entry : fs::directory_iterator(temp_.path)) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(".corvane-")) << entry.path();
    }
    fs::remove(spare);
  }
}

// The sidecar may name the folder it was handed by any name that leads there: what it names in the private
// folder is put beside the video and answered by that name. Anything else it reports is not believed: a
// name relative to a folder it may have changed into, a file deeper in the private folder (which goes with
// it), a file elsewhere (another user's too), a file there that is not the user's. The call fails with
// the cause, nothing is put beside the video, and nothing of the private folder is left; success never
// names a file that was not put in place.
TEST_F(ShoppingBlurRun, TheOutputIsBelievedOnlyInThePrivateFolder) {
  const fs::path elsewhere = temp_.path / "elsewhere.mp4";
  testing::write_file(elsewhere, "another video");
  const fs::path shared = temp_.path / "shared";
  fs::create_directories(shared);
  testing::write_file(shared / "theirs.mp4", "another user's");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((shared / "theirs.mp4").c_str(), 65534, 65534), 0);
  }
  const std::string outside = " lies outside the folder it was to be made in";
  struct Case {
    const char* what;
    std::optional<Json> plan;
    // "": published; "<output>" stands for the output's path beside the video, "<name>" for its name, and
    // a leading "…" for any text.
    std::string cause;
  };
  std::vector<Case> cases{
      {"as handed", std::nullopt, ""},
      {"resolved", Json{{"report", "resolved"}}, ""},
      {"relative to the working folder", Json{{"report", "relative"}}, "… is a relative path"},
      {"relative after changing folder", Json{{"report", "chdir"}}, "<name> is a relative path"},
      {"deeper", Json{{"report", "deeper"}}, (temp_.path / "deeper").native() + "/<name>" + outside},
      // Beside the video, where the private folder's name reads once put back in the user's terms: looked
      // for in the private folder, where the sidecar did not make it.
      {"beside the video", Json{{"report", {{"path", elsewhere.native()}}}},
       elsewhere.native() + ": No such file or directory"},
      {"another user's, elsewhere", Json{{"report", {{"path", (shared / "theirs.mp4").native()}}}},
       (shared / "theirs.mp4").native() + outside},
  };
  if (root)
    cases.push_back(
        {"another user's, in the private folder", Json{{"chown", 65534}}, "<output> is a file of another user"});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = video("r" + std::to_string(n++) + ".mp4", c.plan);
    const fs::path output = file.native() + ".blurred.mp4";
    auto got = shopping_blur_video_subtitle_area(blur_of(file.native()));
    if (c.cause.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->dump(), Json({{"output_path", output.native()}, {"success", true}}).dump());
      EXPECT_EQ(test_support::read_file(output), "blurred video");
    } else {
      ASSERT_FALSE(got);
      std::string cause = c.cause;
      if (auto at = cause.find("<output>"); at != std::string::npos) cause.replace(at, 8, output.native());
      if (auto at = cause.find("<name>"); at != std::string::npos) cause.replace(at, 6, output.filename().native());
      const std::string& text = got.error().message;
      if (cause.starts_with("…")) {
        EXPECT_TRUE(text.starts_with(kDefaultFailure + " ") && text.ends_with(cause.substr(std::string("…").size())))
            << text;
      } else {
        EXPECT_EQ(text, kDefaultFailure + " " + cause);
      }
      EXPECT_FALSE(fs::exists(output));
    }
    for (const auto& entry : fs::directory_iterator(temp_.path)) {
      EXPECT_FALSE(entry.path().filename().native().starts_with(".corvane-")) << entry.path();
    }
  }
  EXPECT_EQ(test_support::read_file(elsewhere), "another video");
  EXPECT_EQ(test_support::read_file(shared / "theirs.mp4"), "another user's");
}

// An output that cannot be put in place (a folder holds its name) is the blur's failure, its text as ever:
// the system's words are no refusal of the user's path.
TEST_F(ShoppingBlurRun, AnOutputThatCannotBePutInPlaceKeepsTheFailureText) {
  const fs::path file = video("taken.mp4");
  const fs::path output = file.native() + ".blurred.mp4";
  fs::create_directories(output / "inside");
  auto got = shopping_blur_video_subtitle_area(blur_of(file.native()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kDefaultFailure);
  EXPECT_FALSE(got.error().refused);
  EXPECT_TRUE(fs::is_directory(output / "inside"));
}

// A video in a folder where no private folder can be made (read-only to the user; for root, who writes
// anywhere, immutable) is given the renderer under no name at all, and never copied: the blur fails, saying
// why, and no renderer starts.
TEST_F(ShoppingBlurRun, AVideoThatCanBeGivenNoSecondNameFailsWithTheCause) {
  const fs::path folder = temp_.path / "fixed";
  fs::create_directories(folder);
  testing::write_file(folder / "clip.mp4", "video");
  std::optional<Result<Json>> got;
  {
    test_support::UnwritableFolder fixed(folder);
    if (!fixed.made()) GTEST_SKIP() << "the file system cannot make a folder immutable";
    got = shopping_blur_video_subtitle_area(blur_of((folder / "clip.mp4").native()));
  }
  ASSERT_FALSE(*got);
  const std::string& text = got->error().message;
  EXPECT_TRUE(text.starts_with(kDefaultFailure + " ")) << text;
  EXPECT_GT(text.size(), kDefaultFailure.size() + 1) << text;
  EXPECT_FALSE(fs::exists(temp_.path / "sidecar.log"));
  EXPECT_EQ(test_support::names_in(folder), std::vector<std::string>{"clip.mp4"});
}

TEST_F(ShoppingBlurRun, VerdictFollowsTheExitAndTheLastLines) {
  struct Case {
    const char* what;
    Json plan;
    std::string outcome;  // "ok" or the error text; a prefix when it ends in "…"
  } cases[] = {
      {"later non-JSON line",
       {{"stdout", {R"({"success":true})", "done"}}},
       "Invalid JSON from shopping subtitle remover: …"},
      {"no output", {{"stderr", {"warn"}}}, "No output from shopping subtitle remover"},
      {"success as text", {{"stdout", {R"({"success":"true","error":"e"})"}}}, "e"},
      {"no error member, stderr ignored",
       {{"stdout", {R"({"success":false})"}}, {"stderr", {"boom"}}},
       kDefaultFailure},
      {"empty error kept", {{"stdout", {R"({"success":false,"error":""})"}}}, ""},
      {"not an object", {{"stdout", {"[true]"}}}, kDefaultFailure},
      {"failed run: stdout error",
       {{"stdout", {R"({"success":true,"error":"bad input"})"}}, {"stderr", {"trace"}}, {"exit", 2}},
       "bad input"},
      {"failed run: success ignored",
       {{"stdout", {R"({"success":true})"}}, {"stderr", {"trace", "Error: disk full", " "}}, {"exit", 2}},
       "Error: disk full"},
      {"failed run: nothing to say", {{"stdout", {"not json"}}, {"exit", 1}}, kDefaultFailure},
      {"killed", {{"stdout", {R"({"success":true})"}}, {"stderr", {"dying"}}, {"kill", true}}, "dying"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = video("v" + std::to_string(n++) + ".mp4", c.plan);
    auto got = shopping_blur_video_subtitle_area(blur_of(file.native()));
    const std::string outcome = got ? "ok" : got.error().message;
    testing::expect_text(outcome, c.outcome);
  }
}

// The sidecar names the video as it was handed it; a failure text names it as the user gave it.
TEST_F(ShoppingBlurRun, FailureTextsNameTheUsersVideo) {
  const fs::path stderr_video =
      video("in stderr.mp4", Json{{"stderr", {"cannot decode {input}: moov atom not found"}}, {"exit", 1}});
  EXPECT_EQ(shopping_blur_video_subtitle_area(blur_of(" " + stderr_video.native())).error().message,
            "cannot decode " + stderr_video.native() + ": moov atom not found");
  const fs::path reply_video =
      video("in reply.mp4", Json{{"stdout", {R"({"success":false,"error":"no subtitles in {input}"})"}}});
  EXPECT_EQ(shopping_blur_video_subtitle_area(blur_of(reply_video.native())).error().message,
            "no subtitles in " + reply_video.native());
}

// Every string of the reply names the video as the user gave it, whether an output is put beside it or
// none is named.
TEST_F(ShoppingBlurRun, TheReplyNamesTheUsersVideo) {
  const fs::path published = video("echoed.mp4", Json{{"echo", true}});
  auto got = shopping_blur_video_subtitle_area(blur_of(published.native()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, Json({{"output_path", published.native() + ".blurred.mp4"},
                        {"read", {"read " + published.native()}},
                        {"success", true}}));
  const fs::path unnamed = video("unnamed.mp4", Json{{"stdout", {R"({"success":true,"seen":{"{input}":"{input}"}})"}}});
  got = shopping_blur_video_subtitle_area(blur_of(unnamed.native()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, Json({{"seen", {{unnamed.native(), unnamed.native()}}}, {"success", true}}));
}

TEST_F(ShoppingBlurRun, PathAndSidecarAreCheckedFirst) {
  const std::string folder = temp_.path.native();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"\t ", "영상 파일 경로가 비어 있습니다."},
      {folder + "/none.mp4", "영상 파일을 찾을 수 없습니다: " + folder + "/none.mp4"},
      {" " + folder, "영상 파일이 아닙니다: " + folder},
  };
  for (const Case& c : cases) EXPECT_EQ(shopping_blur_video_subtitle_area(blur_of(c.path)).error().message, c.error);
  EXPECT_FALSE(fs::exists(temp_.path / "sidecar.log"));

  fs::remove(sidecars_.dir() / "media_bridge");
  auto missing = shopping_blur_video_subtitle_area(blur_of(video("v.mp4").native()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("media_bridge 사이드카를 찾을 수 없습니다: "))
      << missing.error().message;
}

}  // namespace
}  // namespace corvane::shopping
