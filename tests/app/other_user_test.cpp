// Another local user racing the program in a folder both may write (a shared project folder, mode 0777
// without the sticky bit): while a command's child is about to read or write, or while a download is half
// received, a racer running as that user (tests/fakes/racer.py, as `nobody`) swaps the hidden staged
// entries for its own folders holding links to a file the program's user may write, plants links at the
// targets' names, and swaps the sources for FIFOs or links into the settings folder. Every command still
// answers within its bound, writes only its target, and the bridge token is never read.
//
// Only root can start a process as another user: without it the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "acquire/scene_saves.hpp"
#include "acquire/youtube_sidecar.hpp"
#include "app/other_users.hpp"
#include "bridge/answers.hpp"
#include "bridge/images.hpp"
#include "bridge/router_client.hpp"
#include "clip_edit/export.hpp"
#include "clip_edit/preview.hpp"
#include "clip_edit/proxy.hpp"
#include "clip_edit/refine.hpp"
#include "clip_edit/support.hpp"
#include "config/settings.hpp"
#include "config/staging_folders.hpp"
#include "platform/staged_files.hpp"
#include "shopping/blur.hpp"
#include "shopping/proxy.hpp"
#include "shopping/tts.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/piped_child.hpp"
#include "support/waiting.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;

// Far above what any of these commands needs here; a command held by a FIFO never comes back.
constexpr auto kBound = 60s;
using test_support::kNobody;
using test_support::their_link;

class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a racer as another user needs root";
    root_ = test_support::make_test_root("corvane-racer");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "tmp");
    env_.set("TMPDIR", root_ / "tmp");
    env_.set("LOCALAPPDATA", root_ / "local");
    token_ = "flow-" + platform::random_hex(16);
    ASSERT_TRUE(config::write_setting_file(token_file(), token_));

    // A file the program's user may write and the racer may not.
    fs::create_directories(root_ / "victim");
    victim_ = root_ / "victim" / "precious.txt";
    clip_edit::testing::write_file(victim_, "precious");

    open_folder(root_ / "gate");
    gate_ = root_ / "gate" / "g";
    env_.set("FAKE_GATE", gate_);
    env_.set("FAKE_SIDECAR_LOG", root_ / "renderer.log");
    fs::create_directories(root_ / "sidecars");
    fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / "media_bridge.py", root_ / "sidecars" / "media_bridge");
    // ffmpeg waits at the gate too, then the real one runs.
    clip_edit::testing::write_file(root_ / "sidecars" / "ffmpeg",
                                   "#!/bin/sh\n: > \"$FAKE_GATE.started\"\ni=0\n"
                                   "while [ ! -e \"$FAKE_GATE\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                   "rm -f \"$FAKE_GATE\" \"$FAKE_GATE.started\"\nexec '" +
                                       clip_edit::testing::real_tool("ffmpeg").string() + "' \"$@\"\n");
    for (const char* name : {"media_bridge", "ffmpeg"}) ::chmod((root_ / "sidecars" / name).c_str(), 0755);
    proc::set_sidecar_dir(root_ / "sidecars");
    // The racer cannot read the source tree.
    fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / "racer.py", root_ / "racer.py");
    ::chmod((root_ / "racer.py").c_str(), 0644);

    // Half a second of sound, as speech to be sped up.
    speech_ = root_ / "speech.wav";
    proc::SpawnRequest make;
    make.program = clip_edit::testing::real_tool("ffmpeg");
    make.args = {"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", speech_.native()};
    auto made = proc::run(make);
    ASSERT_TRUE(made && made->end.succeeded()) << "could not make the speech";
  }

  void TearDown() override {
    proc::set_sidecar_dir(std::nullopt);
    env_.restore();
    if (!root_.empty()) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  fs::path token_file() const { return config::app_settings_dir() / "flow-bridge-token.txt"; }
  fs::path shared() const { return root_ / "shared"; }
  fs::path source() const { return shared() / "source.mp4"; }

  static void open_folder(const fs::path& folder) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
  }

  // The shared folder as each race finds it: the page's video, and the folders the user picked.
  void fresh_shared_folder() {
    std::error_code ignored;
    fs::remove_all(shared(), ignored);
    for (const char* folder : {"", "exports", "tts", "scenes", "scenes/project"}) open_folder(shared() / folder);
    clip_edit::testing::write_file(source(), "video");
  }

  struct Race {
    std::string name;
    Json plan;                             // the racer's, without the gate and the victim
    std::function<std::string()> command;  // "ok" or "error: <text>"
    std::function<void()> check;           // the targets after an answer "ok"
    std::string answer = "ok";             // what the command must answer
  };

  void run(const Race& race) {
    SCOPED_TRACE(race.name);
    fresh_shared_folder();
    // A child killed at the gate leaves it as it was.
    for (const char* left : {"", ".started"}) fs::remove(gate_.native() + left);
    Json plan = race.plan;
    plan["gate"] = gate_.native();
    plan["victim"] = victim_.native();
    test_support::PipedChild racer(
        test_support::as_other_user({"python3", (root_ / "racer.py").native(), json::dump(plan)}));
    ASSERT_EQ(racer.line(30s).value_or("no racer"), "ready uid=" + std::to_string(kNobody));

    auto pending = std::async(std::launch::async, race.command);
    if (pending.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << kBound.count() << " s";
      // Let a reader held by a FIFO go, so that the test ends.
      for (const auto& entry : fs::recursive_directory_iterator(shared())) {
        if (!entry.is_fifo()) continue;
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    const std::string outcome = pending.get();
    EXPECT_EQ(outcome, race.answer);
    const std::string swapped = racer.line(10s).value_or("the racer never swapped");
    EXPECT_TRUE(swapped.starts_with("swapped ") && swapped != "swapped 0") << swapped;
    if (outcome == "ok" && race.check) race.check();

    // Nothing outside the targets changed, and nothing read the token.
    EXPECT_TRUE(read_file(victim_) == "precious") << "the victim file was written";
    EXPECT_EQ(read_file(token_file()), token_);
    EXPECT_EQ(read_file(root_ / "renderer.log").find(token_), std::string::npos);
    // What the program staged is gone: a private folder the racer moved aside is left empty.
    for (const auto& entry : fs::recursive_directory_iterator(shared())) {
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      if (st.st_uid != 0) continue;
      const std::string name = entry.path().filename().native();
      EXPECT_FALSE(name.starts_with(".corvane-")) << entry.path();
      if (name.starts_with(".moved-.corvane-")) {
        EXPECT_TRUE(fs::is_empty(entry.path())) << entry.path();
      }
    }
  }

  // What the renderer read of its source at its last start.
  std::string renderer_read() const {
    const auto records = test_support::read_json_lines(root_ / "renderer.log");
    return records.empty() ? "<no start>" : records.back().value("read", std::string("<nothing read>"));
  }

  template <class T>
  static std::string outcome(const Result<T>& result) {
    return result ? "ok" : "error: " + result.error().message;
  }

  fs::path root_;
  fs::path victim_;
  fs::path gate_;
  fs::path speech_;
  std::string token_;
  test_support::SavedEnvironment env_;
};

TEST_F(OtherUser, SwappedNamesSteerNoCommand) {
  test_support::LoopbackHttpServer server;
  clip_edit::testing::ScriptedDialogs dialogs;
  const std::vector<clip_edit::ClipSegment> kept{{0.0, 1.0}};
  const Json token_link = Json::array({Json::array({source().native(), token_file().native()})});
  const Json fifo = Json::array({source().native()});
  auto read_the_video = [this] { EXPECT_EQ(renderer_read(), "video"); };

  std::vector<Race> races;
  for (const auto& [swap, plan] :
       {std::pair{"a link to the token", Json{{"links", token_link}}}, std::pair{"a FIFO", Json{{"fifos", fifo}}}}) {
    const std::string to = std::string(" swapped for ") + swap;
    races.push_back({"preview, its source" + to, plan,
                     [&] {
                       return outcome(clip_edit::create_clip_edit_preview_video({source().native(), kept}));
                     },
                     read_the_video});
    races.push_back({"preview file, its source" + to, plan,
                     [&] {
                       return outcome(clip_edit::create_clip_edit_preview_video_file({source().native(), kept, {}}));
                     },
                     read_the_video});
    races.push_back({"refine, its source" + to, plan,
                     [&] {
                       return outcome(clip_edit::refine_clip_edit_timestamps({source().native(), kept}));
                     },
                     read_the_video});
  }

  // The blur's renderer reads a second name of the checked video in the program's private folder: what
  // bears the video's name is never opened by it.
  const auto blur = [&] {
    shopping::BlurArgs args;
    args.path = source().native();
    return outcome(shopping::shopping_blur_video_subtitle_area(args));
  };
  races.push_back(
      {"blur, its source swapped for a link to the token", Json{{"links", token_link}}, blur, read_the_video});
  races.push_back({"blur, its source swapped for a FIFO", Json{{"fifos", fifo}}, blur, read_the_video});

  const fs::path exports = shared() / "exports";
  const fs::path export_target = exports / "clip_edit_export.mp4";
  races.push_back({"export, its private folder and its source swapped",
                   Json{{"folders", Json::array({exports.native()})},
                        {"names", Json::array({"clip_edit_export.mp4"})},
                        {"links", Json::array({Json::array({export_target.native(), victim_.native()}),
                                               Json::array({source().native(), token_file().native()})})}},
                   [&] {
                     dialogs.folder = exports;
                     return outcome(clip_edit::export_clip_edit_video({source().native(), kept}, dialogs));
                   },
                   [&] {
                     read_the_video();
                     EXPECT_FALSE(fs::is_symlink(export_target));
                     EXPECT_EQ(read_file(export_target), "rendered --clip-edit-export");
                   }});

  const fs::path tts = shared() / "tts";
  const fs::path playback = tts / "tts_playback_1_0x.wav";
  const fs::path original = tts / "tts_original_audio.mp3";
  for (const auto& [swap, stored] :
       {std::pair{"a link to the token", Json::array({original.native(), token_file().native()})},
        std::pair{"a FIFO", Json()}}) {
    Json plan{{"folders", Json::array({tts.native()})},
              {"names", Json::array({"tts_playback_1_0x.wav"})},
              {"links", Json::array({Json::array({playback.native(), victim_.native()})})}};
    if (stored.is_null())
      plan["fifos"] = Json::array({original.native()});
    else
      plan["links"].push_back(stored);
    races.push_back({std::string("TTS, its private folder swapped and its stored original for ") + swap, plan,
                     [&] {
                       return outcome(shopping::generate_tts_playback({speech_.native(), tts.native(), 1.0},
                                                                      [] { return std::optional<std::string>(); }));
                     },
                     [&] {
                       EXPECT_FALSE(fs::is_symlink(playback));
                       EXPECT_TRUE(read_file(playback).starts_with("RIFF"));
                       EXPECT_GT(fs::file_size(playback), 1000u);
                     }});
  }

  const fs::path project = shared() / "scenes" / "project";
  races.push_back(
      {"scene save, its private folder swapped half-way through the download",
       Json{{"folders", Json::array({project.native()})},
            {"names", Json::array({"scene_001.mp4"})},
            {"links", Json::array({Json::array({(project / "scene_001.mp4").native(), victim_.native()})})}},
       [&] {
         acquire::SaveSceneVideosArgs args{
             (shared() / "scenes").native(), "project", {{1, server.url("/gated?gate=" + gate_.native())}}};
         auto saved = acquire::save_scene_videos(args, kBound);
         return saved && *saved != 1 ? "saved " + std::to_string(*saved) : outcome(saved);
       },
       [&] {
         EXPECT_FALSE(fs::is_symlink(project / "scene_001.mp4"));
         EXPECT_EQ(read_file(project / "scene_001.mp4"), std::string(20, 'x'));
       }});

  for (const Race& race : races) run(race);
}

// Older versions worked under fixed names in the temp folder. In a shared one (1777), another user who
// takes those names first, with a folder of theirs and a link, stops no feature: the preview goes to a
// folder made for the run, the proxies to the user's cache folder, and nothing reaches what they made.
TEST_F(OtherUser, NamesTakenFirstInTheSharedTempFolderStopNoFeature) {
  env_.unset("XDG_RUNTIME_DIR");
  env_.unset("FAKE_GATE");
  env_.set("XDG_CACHE_HOME", root_ / "cache");
  const fs::path temp = root_ / "tmp";
  ::chmod(temp.c_str(), 01777);
  proc::SpawnRequest take;
  take.program = "/usr/bin/setpriv";
  take.args = {"--reuid=65534",
               "--regid=65534",
               "--clear-groups",
               "/bin/sh",
               "-c",
               "mkdir \"$1/clip_edit_preview\" \"$1/theirs\" && ln -s \"$1/theirs\" \"$1/shopping_gemini_video_proxy\"",
               "sh",
               temp.native()};
  auto taken = proc::run(take);
  ASSERT_TRUE(taken && taken->end.succeeded()) << "the other user could not take the names";
  struct stat st {};
  ASSERT_EQ(::lstat((temp / "shopping_gemini_video_proxy").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);

  const fs::path tools = root_ / "tools";
  fs::create_directories(tools);
  fs::copy_file(root_ / "sidecars" / "media_bridge", tools / "media_bridge");
  for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(clip_edit::testing::real_tool(name), tools / name);
  proc::set_sidecar_dir(tools);
  const fs::path video = root_ / "clip.mp4";
  proc::SpawnRequest make;
  make.program = clip_edit::testing::real_tool("ffmpeg");
  make.args = {"-v",          "error",   "-f",      "lavfi",     "-i",       "testsrc=size=64x48:rate=25:duration=0.5",
               "-c:v",        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
               video.native()};
  auto made = proc::run(make);
  ASSERT_TRUE(made && made->end.succeeded()) << "could not make the video";

  auto preview = clip_edit::create_clip_edit_preview_video_file({video.native(), {{0.0, 0.5}}, {}});
  ASSERT_TRUE(preview) << preview.error().message;
  std::vector<fs::path> previews;
  for (const auto& entry : fs::recursive_directory_iterator(temp)) {
    if (entry.is_regular_file() && entry.path().filename().native().starts_with("longform_preview_")) {
      previews.push_back(entry.path());
    }
  }
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_TRUE(previews[0].parent_path().parent_path().filename().native().starts_with("corvane-run-")) << previews[0];
  EXPECT_EQ(previews[0].parent_path().filename(), "clip_edit_preview");
  EXPECT_EQ(read_file(previews[0]), "rendered --clip-edit-preview");

  auto source_proxy = clip_edit::create_clip_edit_source_proxy_video_file({video.native(), std::nullopt});
  ASSERT_TRUE(source_proxy) << source_proxy.error().message;
  EXPECT_EQ(fs::path(*source_proxy).parent_path(), root_ / "cache" / "corvane" / "clip_edit_preview");
  EXPECT_GT(fs::file_size(*source_proxy), 0u);

  auto shopping_proxy = shopping::prepare_shopping_video_for_gemini({video.native(), std::nullopt, std::nullopt});
  ASSERT_TRUE(shopping_proxy) << shopping_proxy.error().message;
  EXPECT_EQ(fs::path(shopping_proxy->path).parent_path(), root_ / "cache" / "corvane" / "shopping_gemini_video_proxy");
  EXPECT_GT(fs::file_size(shopping_proxy->path), 0u);

  EXPECT_TRUE(fs::is_empty(temp / "clip_edit_preview"));
  EXPECT_TRUE(fs::is_empty(temp / "theirs"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// In a remembered shared folder, another user moves away the private folder a killed program left there
// and gives its recorded name to a folder of the user's (0700: they can neither read nor remove it), and
// the name of such a folder, never recorded, to another: the start-up sweep removes neither, nor anything
// in them.
TEST_F(OtherUser, TheSweepLeavesTheUsersRenamedFoldersWhole) {
  fresh_shared_folder();
  const fs::path project = shared() / "scenes" / "project";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    config::remember_staging_folders();
    auto staged = platform::StagedFile::create(project / "scene_001.png", platform::FileAccess::shared);
    ::_exit(staged && staged->write("half") ? 0 : 2);  // killed before it finished
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> left = test_support::names_in(project);
  ASSERT_EQ(left.size(), 1u);

  const std::vector<fs::path> files{"top.txt", "one/middle.txt", "one/two/deep.txt"};
  for (const char* name : {"mydocs", "notes"}) {
    fs::create_directories(project / name / "one" / "two");
    for (const fs::path& file : files) clip_edit::testing::write_file(project / name / file, file.native());
    fs::last_write_time(project / name, fs::file_time_type::clock::now() - 1h);  // long untouched
    ::chmod((project / name).c_str(), 0700);
  }
  const std::string look_alike = ".corvane-0123456789abcdef";
  proc::SpawnRequest rename;
  rename.program = "setpriv";
  rename.args = {"--reuid=65534",
                 "--regid=65534",
                 "--clear-groups",
                 "sh",
                 "-c",
                 "cd \"$0\" && mv \"$1\" .moved && mv mydocs \"$1\" && mv notes \"$2\"",
                 project.native(),
                 left[0],
                 look_alike};
  auto renamed = proc::run(rename);
  ASSERT_TRUE(renamed && renamed->end.succeeded()) << "the other user could not rename";

  EXPECT_EQ(config::remove_leftovers_in_staging_folders(), 0u);
  for (const std::string& name : {left[0], look_alike}) {
    for (const fs::path& file : files) EXPECT_EQ(read_file(project / name / file), file.native()) << name << file;
  }
  std::vector<std::string> names{".moved", left[0], look_alike};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(test_support::names_in(project), names);
}

// Another user's links on the way to a target folder or in place of a source, and the blur's video swapped
// and put back before its renderer reads.
class OtherUsersLinks : public OtherUser {
 protected:
  void SetUp() override {
    OtherUser::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A folder only the user may enter, holding files named as the commands name theirs.
    fs::create_directories(mine());
    ::chmod(mine().c_str(), 0700);
    for (const char* name :
         {"scene_001.png", "tts_original_audio.mp3", "tts_playback_1_0x.wav", "secret.mp3", "video.mp4"}) {
      clip_edit::testing::write_file(mine() / name, std::string("mine: ") + name);
    }
    // The other user's own folder.
    open_folder(root_ / "theirs");
    ASSERT_EQ(::chown((root_ / "theirs").c_str(), kNobody, kNobody), 0);
    clip_edit::testing::write_file(root_ / "theirs" / "secret.mp3", "theirs");
    fresh_shared_folder();
    image_ = root_ / "image.png";
    clip_edit::testing::write_file(image_, "the user's image");
  }

  fs::path mine() const { return root_ / "mine"; }

  // Nothing of the user's private folder changed, nothing was added to it, nothing was written through a
  // link to the victim, and no copy of the user's secret lies in the shared folder.
  void expect_nothing_of_mine_touched() {
    EXPECT_EQ(test_support::names_in(mine()),
              (std::vector<std::string>{"scene_001.png", "secret.mp3", "tts_original_audio.mp3",
                                        "tts_playback_1_0x.wav", "video.mp4"}));
    for (const auto& entry : fs::directory_iterator(mine())) {
      EXPECT_EQ(read_file(entry.path()), "mine: " + entry.path().filename().native()) << entry.path();
    }
    EXPECT_EQ(read_file(victim_), "precious");
    for (const auto& entry : fs::recursive_directory_iterator(shared())) {
      if (!fs::is_regular_file(entry.symlink_status())) continue;
      EXPECT_EQ(read_file(entry.path()).find("mine: "), std::string::npos) << entry.path();
    }
  }

  std::string save_scene_image(const fs::path& base, const std::string& project) const {
    acquire::SaveSceneImagesArgs args{base.native(), project, {{1, image_.native()}}};
    return outcome(acquire::save_scene_images_bulk(args));
  }

  std::string tts(const fs::path& source, const fs::path& folder) const {
    return outcome(shopping::generate_tts_playback({source.native(), folder.native(), 1.0},
                                                   [] { return std::optional<std::string>(); }));
  }

  // `call` in a thread of its own, answered within the bound.
  static std::string within_bound(const std::function<std::string()>& call) {
    auto pending = std::async(std::launch::async, call);
    if (pending.wait_for(kBound) != std::future_status::ready) ADD_FAILURE() << "no answer within the bound";
    return pending.get();
  }

  fs::path image_;
};

// Every page key and bridge route that carries a path is tried with the other user's links in
// tests/app/path_keys_test.cpp. What no key names is tried here: the download the child reports in the
// other user's link to the user's folder is neither believed nor renamed there, and the user's own link in a folder
// only the user may change is followed as before.
TEST_F(OtherUsersLinks, ADownloadReportedInTheirLinkIsNotRenamedThere) {
  their_link(mine(), shared() / "proj");
  fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / "reply_child.py", root_ / "sidecars" / "youtube_analyze");
  ::chmod((root_ / "sidecars" / "youtube_analyze").c_str(), 0755);
  const Json reply{{"success", true}, {"download_path", (shared() / "proj" / "video.mp4").native()}};
  env_.set("FAKE_REPLY_STEPS", json::dump(Json::array({Json::array({"out", json::dump(reply)})})));
  acquire::YoutubeDownloadArgs args;
  args.url = "https://v.example/1";
  args.file_name = "final";
  EXPECT_EQ(within_bound([&] { return outcome(acquire::youtube_download(args)); }),
            "error: 다운로드한 영상 파일 확인 실패: " + (shared() / "proj").native() + " is a link of another user");
  expect_nothing_of_mine_touched();
}

TEST_F(OtherUsersLinks, TheUsersOwnLinkWhereOnlyTheyMayNameItIsFollowed) {
  fs::create_directories(root_ / "elsewhere");
  ::chmod((root_ / "elsewhere").c_str(), 0755);
  fs::create_symlink(root_ / "elsewhere", root_ / "own-link");
  EXPECT_EQ(save_scene_image(root_ / "own-link", "p"), "ok");
  EXPECT_EQ(read_file(root_ / "elsewhere" / "p" / "scene_001.png"), "the user's image");
}

TEST_F(OtherUsersLinks, ALinkFlippingBetweenTheirFolderAndAPrivateOneIsNeverFollowed) {
  const fs::path stop = root_ / "stop";
  const fs::path proj = shared() / "proj";
  Json plan{{"flips",
             Json::array({Json::array({proj.native(), (root_ / "theirs").native(), mine().native()}),
                          Json::array({(shared() / "secret.mp3").native(), (root_ / "theirs" / "secret.mp3").native(),
                                       (mine() / "secret.mp3").native()})})},
            {"stop", stop.native()}};
  test_support::PipedChild racer(
      test_support::as_other_user({"python3", (root_ / "racer.py").native(), json::dump(plan)}));
  ASSERT_EQ(racer.line(30s).value_or("no racer"), "ready uid=" + std::to_string(kNobody));
  ASSERT_TRUE(test_support::wait_until([&] { return fs::is_symlink(proj); }));
  const std::string refused = " is a link of another user";
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(within_bound([&] { return save_scene_image(shared(), "proj"); }),
              "error: 폴더를 만들 수 없습니다: " + proj.native() + refused);
    EXPECT_EQ(within_bound([&] { return tts(speech_, proj); }),
              "error: TTS 배속 오디오 폴더 생성 실패: " + proj.native() + refused);
    EXPECT_EQ(within_bound([&] { return tts(shared() / "secret.mp3", shared() / "tts"); }),
              "error: TTS 원본 오디오 파일을 찾을 수 없습니다: " + (shared() / "secret.mp3").native() + ": " +
                  (shared() / "secret.mp3").native() + refused);
  }
  clip_edit::testing::write_file(stop, "");
  const std::string flipped = racer.line(10s).value_or("the racer never ended");
  EXPECT_TRUE(flipped.starts_with("flipped ") && flipped != "flipped 0") << flipped;
  expect_nothing_of_mine_touched();
  EXPECT_EQ(test_support::names_in(root_ / "theirs"), std::vector<std::string>{"secret.mp3"});
  EXPECT_TRUE(fs::is_empty(shared() / "tts"));
}

// Another user's video in a shared folder can be given no second name by the user
// (fs.protected_hardlinks; root, who may link anything, meets an immutable file instead): the blur's
// renderer reads it through the user's own link to the file the program holds open, and nothing of it is
// copied, however large it is.
TEST_F(OtherUsersLinks, TheBlurNeverCopiesAnotherUsersVideo) {
  env_.unset("FAKE_GATE");
  const fs::path video = shared() / "their video.mp4";
  {
    const int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB, all of it a hole
    ::close(fd);
  }
  ASSERT_EQ(::chown(video.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(test_support::set_immutable(video, true)) << "the file system cannot make a file immutable";
  shopping::BlurArgs args;
  args.path = video.native();
  const std::string answer = within_bound([&] {
    auto blurred = shopping::shopping_blur_video_subtitle_area(args);
    return blurred ? blurred->dump() : "error: " + blurred.error().message;
  });
  test_support::set_immutable(video, false);
  const fs::path output = video.native() + ".blurred.mp4";
  EXPECT_EQ(answer, Json({{"output_path", output.native()}, {"success", true}}).dump());
  const auto records = test_support::read_json_lines(root_ / "renderer.log");
  ASSERT_EQ(records.size(), 1u);
  const Json& link_target = records[0]["input_link"];
  const std::string link = link_target.is_string() ? link_target.get<std::string>() : "<not a link>";
  EXPECT_TRUE(link.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << link;
  EXPECT_EQ(records[0].value("read", std::string()), std::string(256, '\0'));
  EXPECT_EQ(read_file(output), "blurred " + std::string(256, '\0'));
  EXPECT_EQ(test_support::names_in(shared()),
            (std::vector<std::string>{"exports", "scenes", "source.mp4", "their video.mp4",
                                      "their video.mp4.blurred.mp4", "tts"}));
}

TEST_F(OtherUsersLinks, TheBlursVideoSwappedAndPutBackIsNeverRead) {
  const Json token_link = Json::array({Json::array({source().native(), token_file().native()})});
  const Json fifo = Json::array({source().native()});
  const auto blur = [&] {
    shopping::BlurArgs args;
    args.path = source().native();
    return outcome(shopping::shopping_blur_video_subtitle_area(args));
  };
  const auto blurred = [&] {
    EXPECT_EQ(renderer_read(), "video");
    const fs::path output = source().native() + ".blurred.mp4";
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(read_file(output), "blurred video");
  };
  for (const Race& race : {
           Race{"blur, its video swapped for a link to the token and back", Json{{"links", token_link}, {"back", true}},
                blur, blurred},
           Race{"blur, its video swapped for a FIFO and back", Json{{"fifos", fifo}, {"back", true}}, blur, blurred},
       }) {
    run(race);
  }
}

// A staged file's publish held at the test's gate, as a child waits there.
void wait_at_the_gate(const fs::path&) {
  const std::string gate = std::getenv("FAKE_GATE");
  clip_edit::testing::write_file(gate + ".started", "");
  test_support::wait_until([&] { return fs::exists(gate); }, 30s);
  for (const char* left : {"", ".started"}) fs::remove(gate + left);
}

// The bridge's output folder is the shared folder: once the program has walked to a job folder there,
// another user renames it and puts their link to the user's private folder in its place, while a reference
// image is being downloaded or just before a result image is published. Each file lands in the folder
// walked to, and the reference is then not served through the link.
TEST_F(OtherUsersLinks, AJobFolderSwappedForTheirLinkIsNeitherWrittenNorServedThrough) {
  bridge::test_support::RouterClient bridge(bridge::test_support::make_bridge_state(shared().native()));
  test_support::LoopbackHttpServer server;
  const auto create = [&](const std::string& job, const std::vector<std::string>& references) {
    Json body{{"jobId", job}, {"sceneId", 1}, {"prompt", "p"}};
    if (!references.empty()) body["referenceImageUrls"] = references;
    const auto created = bridge.post("/tasks", json::dump(body));
    return created.json().value("id", "<" + created.body + ">");
  };
  const auto swapped_for_their_link = [&](const std::string& job) {
    return Json{{"links", Json::array({Json::array({(shared() / job).native(), mine().native()})})}};
  };
  std::string id;
  test_support::LogCapture log;

  const auto save_reference = [&] {
    id = create("reference", {server.url("/gated?gate=" + gate_.native())});
    return "ok";
  };
  const auto reference_held = [&] {
    const fs::path held = shared() / ".moved-flow-reference" / "refer" / id;
    ASSERT_EQ(test_support::names_in(held), std::vector<std::string>{"refer1.png"});
    EXPECT_EQ(read_file(held / "refer1.png"), std::string(20, 'x'));
    const auto served = bridge.get("/reference-files/" + id + "_refer1");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.json().value("error", ""), bridge::FLOW_REFERENCE_FILE_NOT_FOUND);
    EXPECT_TRUE(log.any_contains((shared() / "flow-reference").native() + " is a link of another user"));
    expect_nothing_of_mine_touched();
  };
  // The result is written without a pause of its own: it waits at the gate once staged.
  const auto save_result = [&] {
    id = create("result", {});
    platform::set_staged_publish_hook(&wait_at_the_gate);
    const Json body{{"resultDataUrl", "data:image/png;base64,aGk="}};
    const auto completed = bridge.post("/tasks/" + id + "/complete", json::dump(body));
    platform::set_staged_publish_hook(nullptr);
    const std::string status = completed.json().value("status", "");
    return status == "completed" ? "ok" : "error: " + completed.body;
  };
  const auto result_held = [&] {
    EXPECT_EQ(read_file(shared() / ".moved-flow-result" / ("scene_1_" + id + ".png")), "hi");
    expect_nothing_of_mine_touched();
  };
  const Race reference{"a reference image's job folder swapped while it downloads",
                       swapped_for_their_link("flow-reference"), save_reference, reference_held};
  const Race result{"a result image's job folder swapped before it is published", swapped_for_their_link("flow-result"),
                    save_result, result_held};
  for (const Race& race : {reference, result}) run(race);
}

// The start-up sweep of the output folder: a job folder there, or the reference folder in one, that is
// another user's link to a folder of the user's is not followed, whatever staged-looking names lie behind it.
TEST_F(OtherUsersLinks, TheOutputFolderSweepFollowsNoLinkOfTheirs) {
  const fs::path kept = root_ / "kept";
  const std::string staged = ".corvane-0123456789abcdef";
  for (const fs::path& file :
       {kept / staged, kept / "refer" / staged, kept / "refer" / "t" / staged, shared() / "flow-real" / staged}) {
    fs::create_directories(file.parent_path());
    clip_edit::testing::write_file(file, "partial");
    fs::last_write_time(file, fs::file_time_type::clock::now() - 5min);
  }
  ::chmod(kept.c_str(), 0700);
  their_link(kept, shared() / "flow-theirs");
  their_link(kept / "refer", shared() / "flow-real" / "refer");

  bridge::FlowBridgeConfig config;
  config.output_dir = shared().native();
  EXPECT_EQ(bridge::remove_leftover_flow_temporaries(config), 1u);  // the real job folder's
  EXPECT_FALSE(fs::exists(shared() / "flow-real" / staged));
  for (const fs::path& file : {kept / staged, kept / "refer" / staged, kept / "refer" / "t" / staged}) {
    EXPECT_EQ(read_file(file), "partial") << file;
  }
}
}  // namespace
}  // namespace corvane
