// Render jobs against the fake renderer: launch, events, status, cancel and replacement.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.hpp"
#include "render/jobs.hpp"
#include "render/messages.hpp"
#include "support.hpp"

namespace corvane::render {
namespace {

using namespace testing;

// Fixture for render jobs that shares one RenderingState, event sink and log capture across a
// test. sidecar_ supplies the folder holding media_bridge and the JSON records each fake renderer
// run leaves, which the pid lookups and the checks read.
class RenderJobsTest : public ::testing::Test {
 protected:
  // Cancels whatever job is still stored, then requires every process named in any record to be
  // gone. A record can name the renderer's pid or a child_pid it reported, so no test leaves a
  // renderer or its child running.
  void TearDown() override {
    (void)cancel_rendering(state_);
    for (const auto& record : sidecar_.records()) {
      for (const char* key : {"pid", "child_pid"}) {
        if (record.contains(key)) {
          int pid = record[key].get<int>();
          EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << "process " << pid << " left running";
        }
      }
    }
    log_.stop();
  }

  Status start(const std::string& payload_json) {
    // The payload is wrapped as {"payload": ...}, the shape StartRenderingArgs is read from.
    auto args = json::read<StartRenderingArgs>(*json::parse_generic("{\"payload\":" + payload_json + "}"));
    EXPECT_TRUE(args) << payload_json;
    return start_rendering(*args, state_, sink_);
  }

  int renderer_pid(const std::string& job_id) const {
    // A record with settings is a renderer's launch record. The first whose job_id matches gives
    // the pid, and -1 means none yet.
    for (const auto& r : sidecar_.records_where("settings")) {
      if (r["settings"]["job_id"] == job_id) return r["pid"].get<int>();
    }
    return -1;
  }
  int helper_pid(const std::string& job_id) const {
    // Records with child_pid name a child the renderer started. Callers poll this, because such a
    // record appears only after that child exists.
    for (const auto& r : sidecar_.records_where("child_pid")) {
      if (r["job_id"] == job_id) return r["child_pid"].get<int>();
    }
    return -1;
  }
  std::size_t count_payload(const std::string& payload) const {
    auto all = sink_.payloads();
    return std::count(all.begin(), all.end(), payload);
  }

  RenderingState& state_ = kept<RenderingState>();
  RecordingSink& sink_ = kept<RecordingSink>();
  LogCapture& log_ = kept<LogCapture>();
  SidecarFolder sidecar_;
};

// Checks that `expected` occur in `all` in this order (other events may sit between them).
void expect_in_order(const std::vector<std::string>& all, const std::vector<std::string>& expected) {
  // Each search starts just past the previous match, so an item expected twice needs two
  // occurrences.
  auto at = all.begin();
  for (const auto& want : expected) {
    auto found = std::find(at, all.end(), want);
    // ASSERT_NE returns from this void helper on the first missing item, so later items are not
    // checked after a miss.
    ASSERT_NE(found, all.end()) << "missing or out of order: " << want;
    at = found + 1;
  }
}

TEST_F(RenderJobsTest, FinishedJobStreamsItsLinesThenCompletesAndClearsTheState) {
  // Made by the launch: the renderer is handed it held, and writes its video there.
  const fs::path out_dir = sidecar_.dir() / "out dir" / "new";
  const std::string payload_json =
      R"({"jobId":"ok-1","isShortform":true,"outputDir":)" + json::dump(Json(out_dir.native() + "/")) + "}";
  // The token is set only across the start. The record later shows the renderer's environment
  // without it.
  setenv("TIDEWELL_FLOW_BRIDGE_TOKEN", "flow-secret", 1);
  auto started = start(payload_json);
  unsetenv("TIDEWELL_FLOW_BRIDGE_TOKEN");
  ASSERT_TRUE(started) << started.error().message;

  const std::string completed = progress_payload("status", "100.0", "Job ok-1 completed");
  // The completed payload is sent last, so once it is seen all earlier events are already in the
  // sink.
  ASSERT_TRUE(sink_.wait_for_payload(completed));
  auto all = sink_.payloads();
  expect_in_order(all, {
                           progress_payload("progress", "10.0", "장면 준비"),
                           progress_payload("progress", "90.0", std::nullopt),
                           progress_payload("status", "100.0", "✅ 렌더링 완료: " + (out_dir / "ok-1.mp4").native()),
                           completed,
                       });
  EXPECT_EQ(test_support::read_file(out_dir / "ok-1.mp4"), "rendered ok-1");
  // The 42.5 encoding status is outside the ordered list, so only its single occurrence is
  // checked, not its place.
  EXPECT_EQ(count_payload(progress_payload("status", "42.5", "encoding")), 1u);
  EXPECT_EQ(all.back(), completed);
  // Five events: the four in the ordered list plus the encoding status.
  EXPECT_EQ(all.size(), 5u);
  for (const auto& e : sink_.events()) EXPECT_EQ(e.name, "rendering-progress");
  // The final event and the clearing share one section, so the state is empty once the event is seen.
  EXPECT_EQ(get_rendering_status(state_), std::nullopt);

  auto records = sidecar_.records_where("settings");
  ASSERT_EQ(records.size(), 1u);
  auto payload = json::read<StartRenderingArgs>(*json::parse_generic(R"({"payload":)" + payload_json + "}"));
  // The folder reaches the renderer as the name of the folder the launch holds, never as the page's text.
  const std::string held = records[0]["argv"].back().get<std::string>();
  EXPECT_TRUE(held.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << held;
  // The expected arguments and settings are rebuilt from the same payload with the held folder
  // name in place of the page's text. The renderer must have been launched with exactly these.
  auto invocation = build_render_invocation(plan_render(payload->payload, api_base_url()), {held, {}});
  EXPECT_EQ(records[0]["argv"], Json(invocation.args));
  EXPECT_EQ(records[0]["settings"], *json::parse(invocation.settings_json));
  // The renderer's environment gets API_BASE_URL and a UTF-8 setting for Python's standard
  // streams, while the bridge token set above is absent.
  EXPECT_EQ(records[0]["env"]["API_BASE_URL"], api_base_url());
  EXPECT_EQ(records[0]["env"]["PYTHONIOENCODING"], "utf-8");
  EXPECT_TRUE(records[0]["env"]["TIDEWELL_FLOW_BRIDGE_TOKEN"].is_null());
  EXPECT_FALSE(api_base_url().ends_with("/"));

  auto lines = log_.lines();
  expect_in_order(lines, {"[Native] 🚀 Production mode: Using sidecar (media_bridge, shortform=true, instatoon=false, "
                          "ai_infl=false, clip_edit=false, longform_clip_edit=false)",
                          "[Native] 🚀 Spawning sidecar/script process...",
                          "[Native] ✅ Sidecar/script process started successfully"});
  expect_in_order(
      lines, {"[Native] 📡 Started listening to sidecar output", "[Native] 📋 Final result: success=true, error=None",
              "[Native] ✅ Final result event emitted"});
  EXPECT_EQ(log_.count("[Native] 🛑 Killed previous rendering process"), 0u);
  // The log shows the folder exactly as the page gave it, trailing slash included, in debug
  // quoting.
  EXPECT_EQ(log_.count("[Native] 💾 Output Directory: " + text::debug_quote(out_dir.native() + "/")), 1u);
  // The held /proc/<pid>/fd/ name must never reach the log or any event.
  for (const auto& line : lines) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
  for (const auto& p : all) EXPECT_EQ(p.find("/proc/"), std::string::npos) << p;
}

TEST_F(RenderJobsTest, FailingJobGivesUserMessagesAndTheExitCode) {
  ASSERT_TRUE(start(R"({"jobId":"fail-1"})"));
  // The exit code in the final message is wrapped as Some(1).
  const std::string failed = progress_payload("error", "0.0", "Job fail-1 failed with exit code: Some(1)");
  ASSERT_TRUE(sink_.wait_for_payload(failed));
  auto all = sink_.payloads();
  EXPECT_EQ(all.back(), failed);
  EXPECT_EQ(count_payload(progress_payload("error", "0.0", std::string(kGenericMessage))), 1u);  // Traceback
  EXPECT_EQ(count_payload(progress_payload("error", "0.0", std::string(kStorageMessage))), 1u);  // result line
  EXPECT_EQ(get_rendering_status(state_), std::nullopt);

  // The error URL's query becomes [redacted] in both the final-result line and the diagnostic
  // line. The unredacted query text must not appear anywhere in the log.
  EXPECT_EQ(log_.count("[Native] 📋 Final result: success=false, error=Some(\"download failed for "
                       "https://x/y?[redacted]\")"),
            1u);
  EXPECT_TRUE(
      log_.any_contains("[Native][RenderDiagnostic][stdout-result] type=\"error\" message=\"download failed for "
                        "https://x/y?[redacted]\""));
  EXPECT_FALSE(log_.any_contains("secret"));
}

TEST_F(RenderJobsTest, RendererKilledByASignalFails) {
  ASSERT_TRUE(start(R"({"jobId":"segv-1"})"));
  // A renderer ended by a signal is still reported through an exit code, here Some(139), and the
  // completion event is never sent.
  const std::string failed = progress_payload("error", "0.0", "Job segv-1 failed with exit code: Some(139)");
  ASSERT_TRUE(sink_.wait_for_payload(failed));
  EXPECT_EQ(sink_.payloads().back(), failed);
  EXPECT_EQ(count_payload(progress_payload("status", "100.0", "Job segv-1 completed")), 0u);
}

TEST_F(RenderJobsTest, SecondStartKillsTheFirstRendererGroupAndSilencesItsWatcher) {
  const std::string hanging = progress_payload("progress", "5.0", "hanging");
  ASSERT_TRUE(start(R"({"jobId":"hang-1"})"));
  ASSERT_TRUE(sink_.wait_for_payload(hanging));
  EXPECT_EQ(get_rendering_status(state_), "hang-1");
  // Both pids are read while hang-1 runs, before the second start kills them, so the test can
  // later confirm they are gone.
  const int first = renderer_pid("hang-1");
  ASSERT_TRUE(wait_until([&] { return helper_pid("hang-1") > 0; }));
  const int first_helper = helper_pid("hang-1");

  ASSERT_TRUE(start(R"({"jobId":"hang-2"})"));
  // The second start logs exactly one kill of the previous renderer.
  EXPECT_EQ(log_.count("[Native] 🛑 Killed previous rendering process"), 1u);
  EXPECT_TRUE(wait_until([&] { return process_gone(first) && process_gone(first_helper); }));
  // The hanging payload carries no job id, so the second copy comes from hang-2's renderer
  // running.
  ASSERT_TRUE(wait_until([&] { return count_payload(hanging) == 2; }));
  // Give the first watcher time to see its renderer's end; it must neither report nor clear anything.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(get_rendering_status(state_), "hang-2");
  {
    // The mutex is held while child is read. hang-2's child must still be stored even after
    // hang-1's watcher saw its own renderer end.
    std::lock_guard lock(state_.mutex);
    EXPECT_TRUE(state_.child.has_value());
  }
  // No event may name hang-1, because its watcher was silenced when it was replaced.
  for (const auto& p : sink_.payloads()) EXPECT_EQ(p.find("hang-1"), std::string::npos) << p;

  // A third job that finishes replaces hang-2 and must complete normally, with no event from
  // hang-2's silenced watcher.
  ASSERT_TRUE(start(R"({"jobId":"ok-3"})"));
  ASSERT_TRUE(sink_.wait_for_payload(progress_payload("status", "100.0", "Job ok-3 completed")));
  EXPECT_EQ(get_rendering_status(state_), std::nullopt);
  for (const auto& p : sink_.payloads()) EXPECT_EQ(p.find("hang-2"), std::string::npos) << p;
}

TEST_F(RenderJobsTest, CancelStopsTheRendererAndItsChildrenAndTheJobStillGetsItsFinalEvent) {
  // Nothing stored: null, no log line.
  EXPECT_TRUE(cancel_rendering(state_));
  EXPECT_EQ(log_.count("[Native] 🛑 Rendering process killed by user"), 0u);

  ASSERT_TRUE(start(R"({"jobId":"hang-c"})"));
  ASSERT_TRUE(sink_.wait_for_payload(progress_payload("progress", "5.0", "hanging")));
  ASSERT_TRUE(wait_until([&] { return helper_pid("hang-c") > 0; }));
  const int helper = helper_pid("hang-c");

  // Cancelling clears the job id at once, before the renderer's end has been reported.
  EXPECT_TRUE(cancel_rendering(state_));
  EXPECT_EQ(log_.count("[Native] 🛑 Rendering process killed by user"), 1u);
  EXPECT_EQ(get_rendering_status(state_), std::nullopt);
  // The cancelled job still gets its failure event, with exit code Some(137).
  ASSERT_TRUE(sink_.wait_for_payload(progress_payload("error", "0.0", "Job hang-c failed with exit code: Some(137)")));
  EXPECT_TRUE(wait_until([&] { return process_gone(renderer_pid("hang-c")) && process_gone(helper); }));

  // A second cancel, with nothing stored, still succeeds and does not log the kill again.
  EXPECT_TRUE(cancel_rendering(state_));
  EXPECT_EQ(log_.count("[Native] 🛑 Rendering process killed by user"), 1u);
}

TEST_F(RenderJobsTest, MissingRendererFailsTheLaunchButKeepsTheNewJobId) {
  // With media_bridge removed, the command cannot be built. The new job id is still stored, and a
  // later cancel clears it without logging a kill, since no child was stored.
  std::filesystem::remove(sidecar_.dir() / "media_bridge");
  auto started = start(R"({"jobId":"lost-1"})");
  ASSERT_FALSE(started);
  // The error starts with a fixed prefix and ends with a fixed hint, and a separate log line gives
  // the build command.
  EXPECT_TRUE(started.error().message.starts_with("Failed to create sidecar command: "));
  EXPECT_TRUE(
      started.error().message.ends_with(". exe와 같은 디렉토리에 media_bridge-<target>.exe 파일이 있는지 확인하세요."));
  EXPECT_TRUE(log_.any_contains("[Native] ❌ Sidecar creation failed: "));
  EXPECT_EQ(log_.count("[Native] 💡 사이드카를 빌드하세요: cd apps/renderer && python build_sidecar.py --all"), 1u);
  EXPECT_EQ(get_rendering_status(state_), "lost-1");

  EXPECT_TRUE(cancel_rendering(state_));
  EXPECT_EQ(log_.count("[Native] 🛑 Rendering process killed by user"), 0u);
  EXPECT_EQ(get_rendering_status(state_), std::nullopt);
}

TEST_F(RenderJobsTest, RendererThatCannotBeExecutedFailsTheSpawn) {
  {
    // The renderer becomes a script whose interpreter line names a missing path, so the file
    // exists but cannot be executed.
    std::ofstream broken(sidecar_.dir() / "media_bridge", std::ios::trunc);
    broken << "#!/nonexistent/interpreter\n";
  }
  auto started = start(R"({"jobId":"noexec-1"})");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message.starts_with("Failed to start sidecar/script process: "))
      << started.error().message;
  EXPECT_TRUE(log_.any_contains("[Native] ❌ Failed to spawn: "));
  // The job id stays recorded, but no child is stored because the spawn itself failed.
  EXPECT_EQ(get_rendering_status(state_), "noexec-1");
  std::lock_guard lock(state_.mutex);
  EXPECT_FALSE(state_.child.has_value());
}

// A clip-edit job's source is opened by the launch and handed held under its own name, in the settings;
// whatever the renderer says about it or its output folder reaches the page and the log under the user's
// names.
TEST_F(RenderJobsTest, TheRendererIsHandedHeldPathsAndSpeaksInTheUsersTerms) {
  const fs::path source = sidecar_.dir() / "clip source.mp4";
  // The source holds known text, so the record's read field proves the renderer read the same file
  // the launch opened.
  std::ofstream(source) << "the user's clip";
  const fs::path out_dir = sidecar_.dir() / "renders";
  // What the scripted renderer says it wrote.
  fs::create_directories(out_dir);
  std::ofstream(out_dir / "x.mp4") << "rendered";
  // FAKE_RENDER_LINES is a JSON array of [stream, line] pairs. <source> and <output_dir> stand for
  // the held names the renderer was handed, and the events must show the user's own paths in their
  // place.
  const Json script = Json::array({
      Json::array({"out", R"({"type":"progress","value":50,"message":"reading <source>"})"}),
      Json::array({"err", "Error: no space left for <output_dir>/x.mp4"}),
      Json::array({"out", R"({"success":true,"output_path":"<output_dir>/x.mp4"})"}),
  });
  setenv("FAKE_RENDER_LINES", json::dump(script).c_str(), 1);
  // The clip path is given with a leading space and a trailing newline, yet the held name must end
  // in the plain file name.
  auto started = start(R"({"jobId":"script-clip","isClipEditShortform":true,"clipEditLocalVideoPath":)" +
                       json::dump(Json(" " + source.native() + "\n")) + R"(,"outputDir":)" +
                       json::dump(Json(out_dir.native())) + "}");
  unsetenv("FAKE_RENDER_LINES");
  ASSERT_TRUE(started) << started.error().message;
  const std::string completed = progress_payload("status", "100.0", "Job script-clip completed");
  ASSERT_TRUE(sink_.wait_for_payload(completed));

  const auto records = sidecar_.records_where("settings");
  ASSERT_EQ(records.size(), 1u);
  const std::string proc_fd = "/proc/" + std::to_string(::getpid()) + "/fd/";
  // The source under the user's own file name (a renderer may name its output after it, or judge the
  // container by its extension), in a private folder held, leading to the file the launch opened.
  const std::string given_source = records[0]["settings"]["clip_edit_local_video_path"].get<std::string>();
  EXPECT_TRUE(given_source.starts_with(proc_fd) && given_source.ends_with("/clip source.mp4")) << given_source;
  EXPECT_TRUE(records[0]["argv"].back().get<std::string>().starts_with(proc_fd));
  EXPECT_EQ(records[0]["read"], "the user's clip");

  const std::string written = (out_dir / "x.mp4").native();
  const auto all = sink_.payloads();
  // Four events: the progress, the stderr error line, the success status and the job completion.
  ASSERT_EQ(all.size(), 4u);
  // The two streams are read apart: only the order within each is fixed.
  expect_in_order(all, {progress_payload("progress", "50.0", "reading " + source.native()),
                        progress_payload("status", "100.0", "✅ 렌더링 완료: " + written), completed});
  // The stderr line becomes one error event with the user's folder path, and is also logged raw
  // under stderr-raw.
  EXPECT_EQ(count_payload(progress_payload("error", "0.0", "Error: no space left for " + written)), 1u);
  EXPECT_TRUE(log_.any_contains("[stderr-raw] type=\"raw\" message=" +
                                text::debug_quote("Error: no space left for " + written)));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
}

// A finished job's video is believed only where the renderer was told to make it: in the output folder it
// was handed (by any name that leads there, or in a folder below it), a file of the user's own. Anything
// else ends the job with the render failure's message and the cause, the paths named as the user gave them.
TEST_F(RenderJobsTest, TheVideoIsBelievedOnlyInTheFolderTheRendererWasHanded) {
  const fs::path out_dir = sidecar_.dir() / "renders";
  fs::create_directories(out_dir / "job");
  std::ofstream(out_dir / "x.mp4") << "rendered";
  std::ofstream(out_dir / "job" / "y.mp4") << "rendered";
  const fs::path elsewhere = sidecar_.dir() / "elsewhere.mp4";
  std::ofstream(elsewhere) << "another video";
  // link.mp4 sits in the folder but leads elsewhere, and it is refused as not a regular file
  // rather than followed.
  fs::create_symlink(elsewhere, out_dir / "link.mp4");
  std::ofstream(out_dir / "theirs.mp4") << "another user's";
  // Only root can give a file another owner, so the other-user case is added only when running as
  // root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((out_dir / "theirs.mp4").c_str(), 65534, 65534), 0);
  }
  const auto refused = [](const std::string& cause) {
    // A refusal is an error event holding the generic render failure message followed by the
    // cause.
    return progress_payload("error", "0.0", std::string(kGenericMessage) + " " + cause);
  };
  const auto made = [](const fs::path& video) {
    return progress_payload("status", "100.0", "✅ 렌더링 완료: " + video.native());
  };
  struct Case {
    std::string reported;
    std::string event;
  };
  // The placeholder form, the absolute path into the folder and a file in a subfolder are all
  // accepted. A bare name, a path elsewhere, a missing file and a link are each refused with their
  // cause.
  std::vector<Case> cases{
      {"<output_dir>/x.mp4", made(out_dir / "x.mp4")},
      {(out_dir / "x.mp4").native(), made(out_dir / "x.mp4")},
      {"<output_dir>/job/y.mp4", made(out_dir / "job" / "y.mp4")},
      {"x.mp4", refused("x.mp4 is a relative path")},
      {elsewhere.native(), refused(elsewhere.native() + " lies outside the folder it was to be made in")},
      {"<output_dir>/gone.mp4", refused((out_dir / "gone.mp4").native() + ": No such file or directory")},
      {"<output_dir>/link.mp4", refused((out_dir / "link.mp4").native() + " is not a regular file")},
  };
  if (root)
    cases.push_back(
        {"<output_dir>/theirs.mp4", refused((out_dir / "theirs.mp4").native() + " is a file of another user")});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    // Each case runs as its own job, so the completion wait matches only that case's job.
    const std::string job = "script-made-" + std::to_string(n++);
    const Json script =
        Json::array({Json::array({"out", json::dump(Json{{"success", true}, {"output_path", c.reported}})})});
    // Earlier cases may already have sent the same payload, so the count must grow by exactly one.
    const std::size_t before = count_payload(c.event);
    setenv("FAKE_RENDER_LINES", json::dump(script).c_str(), 1);
    auto started = start(json::dump(Json{{"jobId", job}, {"outputDir", out_dir.native()}}));
    unsetenv("FAKE_RENDER_LINES");
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(sink_.wait_for_payload(progress_payload("status", "100.0", "Job " + job + " completed")));
    EXPECT_EQ(count_payload(c.event), before + 1);
  }
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
}

// A path the launch cannot hand fails it where a failed start would, before any renderer runs: a refusal
// with the walk's cause, another failure with the path and the system's text.
TEST_F(RenderJobsTest, APathThatCannotBeHandedFailsTheStart) {
  const fs::path file = sidecar_.dir() / "a file";
  std::ofstream(file) << "x";
  // The link's cause text is what the launch must report for any path reached through it.
  const fs::path link = test_support::link_in_open_folder(sidecar_.dir() / "shared", "out", sidecar_.dir());
  const std::string start_failed = "Failed to start sidecar/script process: ";
  const std::string in_open_folder = link.native() + " is a link in a folder other users may change";
  struct Case {
    const char* name;
    Json payload;
    std::string cause;
    std::string refused_path;  // empty: not a refusal
  } cases[] = {
      {"a folder under a file",
       {{"outputDir", (file / "out").native()}},
       (file / "out").native() + ": Not a directory",
       ""},
      {"a link in a folder others may change",
       {{"outputDir", (link / "out").native()}},
       in_open_folder,
       (link / "out").native()},
      {"a missing clip source",
       {{"isLongformClipEdit", true}, {"clipEditLocalVideoPath", (sidecar_.dir() / "gone.mp4").native()}},
       (sidecar_.dir() / "gone.mp4").native() + ": No such file or directory",
       ""},
      {"a clip source through the link",
       {{"isClipEditShortform", true}, {"clipEditLocalVideoPath", " " + (link / "a file").native()}},
       in_open_folder,
       (link / "a file").native()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal is flagged in the error and logged once by the path walk with the refused path and
    // cause, and gets no spawn-failure line. Any other failure logs the spawn-failure line
    // instead.
    const bool refused = !c.refused_path.empty();
    Json payload = c.payload;
    // Adding the case name makes each job id distinct. get_rendering_status must show that id even
    // though the start failed.
    payload["jobId"] = std::string("ok-") + c.name;
    auto started = start(json::dump(payload));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, start_failed + c.cause);
    EXPECT_EQ(started.error().refused, refused);
    // A refusal's one line is the walk's.
    EXPECT_EQ(log_.count("[Native] ❌ Failed to spawn: " + text::debug_quote(c.cause)), refused ? 0u : 1u);
    if (refused) {
      EXPECT_EQ(log_.count("[paths] refused " + text::debug_quote(c.refused_path) + ": " + text::debug_quote(c.cause)),
                1u);
    }
    EXPECT_EQ(get_rendering_status(state_), payload["jobId"].get<std::string>());
    std::lock_guard lock(state_.mutex);
    EXPECT_FALSE(state_.child.has_value());
  }
  // No renderer ran in any case, and the folder holds only what the test itself made, so the
  // failed launches left nothing behind.
  EXPECT_TRUE(sidecar_.records().empty());
  EXPECT_EQ(test_support::names_in(sidecar_.dir()), (std::vector<std::string>{"a file", "media_bridge", "shared"}));
}

TEST_F(RenderJobsTest, InvalidUtf8IsDroppedWithTheStdoutWarningOnly) {
  ASSERT_TRUE(start(R"({"jobId":"bytes-1"})"));
  const std::string completed = progress_payload("status", "100.0", "Job bytes-1 completed");
  ASSERT_TRUE(sink_.wait_for_payload(completed));
  // Only two events arrive: the invalid bytes produce none, and the stdout conversion warning is
  // logged once.
  EXPECT_EQ(sink_.payloads(),
            (std::vector<std::string>{progress_payload("progress", "50.0", "after bytes"), completed}));
  EXPECT_EQ(log_.count("[Native] ⚠️ Failed to convert stdout to UTF-8"), 1u);
}

TEST_F(RenderJobsTest, TerminationComesAfterEveryLine) {
  ASSERT_TRUE(start(R"({"jobId":"tail-1"})"));
  const std::string completed = progress_payload("status", "100.0", "Job tail-1 completed");
  ASSERT_TRUE(sink_.wait_for_payload(completed));
  auto all = sink_.payloads();
  // There are 1002 events: 1000 tail progress lines, then the success status, then completion. The
  // termination event must not overtake any line still being read.
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[999], progress_payload("progress", "99.0", "tail 999"));
  EXPECT_EQ(all[1000], progress_payload("status", "100.0", "✅ 렌더링 완료"));
  EXPECT_EQ(all[1001], completed);
}

// The result line's log keeps the debug form (a line break shows as \n) with the query secrets gone, and
// says so when the event went nowhere because a newer render had replaced the job.
TEST(RenderWatcherTest, FinalResultLineAndAHeldBackEvent) {
  // The error holds an escaped newline, escaped quotes and a URL whose query contains parentheses.
  // Redaction removes the query up to the space, and the debug form keeps \n and \" escaped.
  const std::string line = R"({"success":false,"error":"first line\nsee https://h/p?token=abc(def)ghi \"q\""})";
  const std::string final_line =
      R"([Native] 📋 Final result: success=false, error=Some("first line\nsee https://h/p?[redacted] \"q\""))";
  struct Case {
    const char* name;
    bool replaced;
    std::string outcome_line;
    std::size_t events;  // the result event and the final one, unless held back
  } cases[] = {
      {"latest launch", false, "[Native] ✅ Final result event emitted", 2},
      {"replaced by a newer launch", true,
       R"([Native] ⏭️ Final result event held back: job "job\n1" was replaced by a newer render)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderingState state;
    // The watcher is started as launch 1. When the state says 2, this watcher is stale and its
    // events are held back.
    state.launch = c.replaced ? 2 : 1;
    RecordingSink sink;
    LogCapture log;
    proc::SpawnRequest request;
    request.program = "/bin/sh";
    // The shell prints RESULT_LINE once, so the watcher sees exactly one line: the result line.
    request.args = {"-c", "printf '%s\\n' \"$RESULT_LINE\""};
    request.env_set = {{"RESULT_LINE", line}};
    auto spawned = proc::spawn(request);
    ASSERT_TRUE(spawned) << spawned.error().message;
    watch_renderer_output(sink, state, "job\n1", 1, std::move(spawned->events));
    spawned->child.release();

    // The checks follow the watch call at once, so the call has returned only after the whole
    // output was read.
    EXPECT_EQ(log.count(final_line), 1u);
    EXPECT_EQ(log.count(c.outcome_line), 1u);
    // The other case's outcome line must be absent, so exactly one of the two outcomes is logged.
    EXPECT_EQ(log.count(cases[c.replaced ? 0 : 1].outcome_line), 0u);
    EXPECT_FALSE(log.any_contains("token=abc"));
    // A delivered failure result gives two events: the result event and the final one.
    EXPECT_EQ(sink.size(), c.events);
  }
}

// Lines of one stream reach the watcher in order, so each stream gets its own table.
struct ScriptedLine {
  const char* line;
  std::optional<std::string> event;  // the payload it becomes, if any
};

class ScriptedRenderTest : public RenderJobsTest {
 protected:
  // Writes the table as [stream, line] pairs and collects the expected events in order, then
  // appends the job's completion. The sink must then match these events exactly, one by one.
  void run(const char* stream, const std::vector<ScriptedLine>& lines, const std::string& job_id) {
    Json script = Json::array();
    std::vector<std::string> expected;
    for (const auto& l : lines) {
      script.push_back({stream, l.line});
      if (l.event) expected.push_back(*l.event);
    }
    expected.push_back(progress_payload("status", "100.0", "Job " + job_id + " completed"));
    setenv("FAKE_RENDER_LINES", json::dump(script).c_str(), 1);
    auto started = start("{\"jobId\":\"" + job_id + "\"}");
    unsetenv("FAKE_RENDER_LINES");
    ASSERT_TRUE(started);
    ASSERT_TRUE(sink_.wait_for_payload(expected.back()));
    auto all = sink_.payloads();
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(all[i], expected[i]);
    }
  }
};

TEST_F(ScriptedRenderTest, StandardOutputLines) {
  const std::string storage(kStorageMessage);
  // Only exact-case type names with numeric values become events, and values show with one
  // decimal, so 7 becomes 7.0. An error message holding a URL is replaced by the storage message.
  // Duplicate keys, trailing text or a string value drop the line. A success line with an unusable
  // output path gives the failure message with its cause, while a non-string output_path gives the
  // plain success status.
  run("out",
      {
          {R"({"type":"progress","value":42.5,"message":"plain"})", progress_payload("progress", "42.5", "plain")},
          {R"({"type":"log","value":1,"message":"x"})", std::nullopt},
          {R"({"type":"Progress","value":1})", std::nullopt},
          {R"({"type":"error","value":7})", progress_payload("error", "7.0", std::nullopt)},
          {R"({"type":"error","value":3,"message":"short fault"})", progress_payload("error", "3.0", "short fault")},
          {R"({"type":"error","value":3,"message":"see https://a.test/b?c=d"})",
           progress_payload("error", "3.0", storage)},
          {R"(["status",12,"array form"])", progress_payload("status", "12.0", "array form")},
          {R"(  {"type":"progress","value":2,"extra":[1,{"a":2}],"message":null}  )",
           progress_payload("progress", "2.0", std::nullopt)},
          {R"({"type":"progress","value":1,"type":"status"})", std::nullopt},
          {R"({"type":"progress","value":5} trailing)", std::nullopt},
          {R"({"type":"progress","value":"5"})", std::nullopt},
          {R"({"type":"progress","value":1,"success":true})", progress_payload("progress", "1.0", std::nullopt)},
          // Handed no folder, the renderer is believed only for a video of the user's where its path leads.
          {R"({"success":true,"output_path":"/v.mp4"})",
           progress_payload("error", "0.0", std::string(kGenericMessage) + " /v.mp4: No such file or directory")},
          {R"({"success":true,"output_path":"v.mp4"})",
           progress_payload("error", "0.0", std::string(kGenericMessage) + " v.mp4 is a relative path")},
          {R"({"success":true,"output_path":7})", progress_payload("status", "100.0", "✅ 렌더링 완료")},
          {R"({"success":"true"})", progress_payload("error", "0.0", std::nullopt)},
          {R"({"success":false,"error":"Internal Server Error"})",
           progress_payload("error", "0.0", "Internal Server Error")},
          {R"({"no_success":true})", std::nullopt},
          {"   ", std::nullopt},
          {"Traceback on stdout is noise", std::nullopt},
      },
      "script-out");
  // The replaced error is still logged as a diagnostic, with its query redacted.
  EXPECT_TRUE(log_.any_contains(
      R"([Native][RenderDiagnostic][stdout-json] type="error" message="see https://a.test/b?[redacted]")"));
  EXPECT_TRUE(
      log_.any_contains(R"([Native][RenderDiagnostic][stdout-raw] type="raw" message="Traceback on stdout is noise")"));
}

TEST_F(ScriptedRenderTest, StandardErrorLines) {
  // On stderr a Traceback gives the generic message, the failure lines shown pass through as
  // errors, and a progress object still counts. A success object gives nothing, and a failure
  // object is passed on as its raw text. The capitals line and plain noise give nothing.
  run("err",
      {
          {"Traceback (most recent call last):", progress_payload("error", "0.0", std::string(kGenericMessage))},
          {"ERROR only in capitals", std::nullopt},
          {"Step Failed here", progress_payload("error", "0.0", "Step Failed here")},
          {"변환 실패", progress_payload("error", "0.0", "변환 실패")},
          {R"({"type":"progress","value":3,"message":"from stderr"})",
           progress_payload("progress", "3.0", "from stderr")},
          {R"({"success":true,"output_path":"/v.mp4"})", std::nullopt},
          {R"({"success":false,"error":"x"})", progress_payload("error", "0.0", R"({"success":false,"error":"x"})")},
          {"plain noise", std::nullopt},
      },
      "script-err");
}

}  // namespace
}  // namespace corvane::render
