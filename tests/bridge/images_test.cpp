#include "bridge/images.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/router_client.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "platform/staged_files.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace corvane::bridge {
namespace {

namespace fs = std::filesystem;

TEST(ImagesTest, DataUrls) {
  struct Case {
    std::string url;
    std::string error;  // empty: decoded
    std::string extension;
    std::string bytes;
  } cases[] = {
      {"data:image/png;base64,aGk=", "", "png", "hi"},
      {"DATA:IMAGE/PNG;BASE64,aGk=", "", "png", "hi"},
      {"data:image/jpeg;base64,aGk=", "", "jpg", "hi"},
      {"data:image/JPG;base64,aGk=", "", "jpg", "hi"},
      {"data:image/webp;charset=x;base64,aGk=", "", "webp", "hi"},
      {"data:image/gif;base64,aGk=", "", "gif", "hi"},
      // The type becomes the file's extension: nothing a file manager would open as a document or run.
      {"data:image/svg+xml;base64,aGk=", "Unsupported Flow image data URL prefix: data:image/svg+xml;base64", "", ""},
      {"data:image/svg+xml,<svg/>", "Unsupported Flow image data URL prefix: data:image/svg+xml", "", ""},
      {"data:image/html;base64,aGk=", "Unsupported Flow image data URL prefix: data:image/html;base64", "", ""},
      {"data:image/x-shellscript;base64,aGk=",
       "Unsupported Flow image data URL prefix: data:image/x-shellscript;base64", "", ""},
      {"data:image/pngx;base64,aGk=", "Unsupported Flow image data URL prefix: data:image/pngx;base64", "", ""},
      {"data:image/;base64,aGk=", "Unsupported Flow image data URL prefix: data:image/;base64", "", ""},
      {"data:image/png;base64", "Invalid data URL", "", ""},
      {"Data:Text/plain;base64,aGk=", "Unsupported Flow image data URL prefix: Data:Text/plain;base64", "", ""},
      {"data:image/png,aGk=", "Flow image data URL must be base64 encoded", "", ""},
      {"data:image/png;base64,", "Flow image data is empty", "", ""},
      {"data:image/png;base64,aGk", "Invalid Flow image base64: Invalid padding", "", ""},
      {"data:image/png;base64,a,Gk=", "Invalid Flow image base64: Invalid symbol 44, offset 1.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto decoded = decode_image_data_url(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->extension, c.extension);
    EXPECT_EQ(decoded->bytes, c.bytes);
  }
}

TEST(ImagesTest, OutputFolderChecks) {
  ::corvane::test_support::TempDir dir("corvane-images");
  std::ofstream(dir.path / "file.txt") << "x";
  struct Case {
    std::optional<std::string> output_dir;
    std::string error;
  } cases[] = {
      {std::nullopt, std::string(FLOW_OUTPUT_DIR_MISSING)},
      {" \t", std::string(FLOW_OUTPUT_DIR_MISSING)},
      {(dir.path / "missing").string(), std::string(FLOW_OUTPUT_DIR_GONE)},
      {(dir.path / "file.txt").string(), std::string(FLOW_OUTPUT_DIR_NOT_FOLDER)},
      {dir.path.string() + std::string("\0junk", 5), std::string(FLOW_OUTPUT_DIR_GONE)},
      {" " + dir.path.string() + " ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_dir.value_or("<none>"));
    FlowBridgeConfig config;
    config.output_dir = c.output_dir;
    auto job = flow_job_folder(config, "job/1", std::optional<std::string>(" .. "));
    if (c.error.empty()) {
      ASSERT_TRUE(job) << job.error().message;
      EXPECT_EQ(job->path, dir.path / "flow-job_1");
      EXPECT_EQ(job->name, "flow-job_1");
      EXPECT_EQ(job->output.identity(), platform::walk_to_folder(dir.path)->identity());
    } else {
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().message, c.error);
    }
  }
}

TEST(ImagesTest, ReferenceResultsAreRecognised) {
  FlowBridgeTask task;
  task.reference_image_urls = {"http://127.0.0.1:17873/reference-files/flow_1_2_refer1"};
  task.reference_image_paths = {"/out/flow-x/refer/flow_1_2/refer1.png", "C:\\Out\\Ref\\Cover.JPG"};
  struct Case {
    std::string url;
    bool reference;
  } cases[] = {
      {"http://elsewhere/REFERENCE-FILES/x", true},
      {"https://cdn.example/a/refer1?x=1", true},  // stem of refer1.png
      {"https://cdn.example/a/refer1.png#top", true},
      {"https://cdn.example/cover.jpg", true},  // name, case folded
      {"https://cdn.example/cover", true},      // stem
      {"/out/flow-x/refer/flow_1_2/REFER1.PNG", true},
      {"https://cdn.example/result.png", false},
      {"https://cdn.example/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_reference_image_result(task, c.url), c.reference);
  }
}

class CompleteRouteTest : public ::testing::Test {
 protected:
  std::string create(std::string job = "job-1", std::string extra = "") {
    auto reply = bridge_.post("/tasks", R"({"jobId":")" + job + R"(","sceneId":7,"prompt":"p")" + extra + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["id"].get<std::string>();
  }
  Json complete(const std::string& id, const Json& body) {
    auto reply = bridge_.post("/tasks/" + id + "/complete", body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }
  void set_output(std::optional<std::string> dir) {
    std::lock_guard lock(bridge_.state().mutex);
    bridge_.state().config.output_dir = std::move(dir);
  }

  ::corvane::test_support::TempDir out_{"corvane-images"};
  test_support::RouterClient bridge_{test_support::make_bridge_state(out_.path.string())};
};

TEST_F(CompleteRouteTest, DataUrlIsSavedAndTheTaskPointsAtIt) {
  std::string id = create("job-1", R"(,"projectTitle":"My: film")");
  std::string png = "\x89PNG\r\n\x1a\nfake";
  Json task = complete(id, {{"resultDataUrl", "data:image/png;base64," + base64::encode(png)}});
  EXPECT_EQ(task["status"], "completed");
  fs::path file = out_.path / "flow-My_ film" / ("scene_7_" + id + ".png");
  EXPECT_EQ(::corvane::test_support::read_file(file), png);
  EXPECT_EQ(task["result_url"], url::file_url_from_path(file.string()));
  EXPECT_TRUE(task["result_data_url"].is_null());
  // Nothing but the image is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(CompleteRouteTest, ResultUrlGate) {
  ::corvane::test_support::LogCapture log;
  std::string host = flow_image_url_prefix();
  struct Case {
    Json body;
    std::string status;
    std::string error;  // for failed
  } cases[] = {
      {{{"resultUrl", host + "abc.png"}}, "completed", ""},
      {{{"resultUrl", "file:///tmp/x.png"}}, "completed", ""},
      {{{"resultUrl", "FILE:///tmp/x.png"}}, "failed", std::string(FLOW_RESULT_UNUSABLE)},
      {{{"resultUrl", "https://elsewhere.example/image/x.png"}}, "failed", std::string(FLOW_RESULT_UNUSABLE)},
      {{{"resultUrl", 5}}, "failed", std::string(FLOW_RESULT_UNUSABLE)},
      {Json::array(), "failed", std::string(FLOW_RESULT_UNUSABLE)},
      {{{"resultUrl", host + "x/reference-files/k"}},
       "failed",
       "Flow reference image was detected as a result; ignoring it"},
      {{{"resultDataUrl", "data:text/plain;base64,aGk="}},
       "failed",
       "Flow image decode failed: Unsupported Flow image data URL prefix: data:text/plain;base64"},
      {{{"resultDataUrl", "data:image/png;base64,!!"}, {"resultUrl", host + "fallback.png"}}, "completed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    std::string id = create();
    Json task = complete(id, c.body);
    EXPECT_EQ(task["status"], c.status);
    if (c.status == "failed") {
      EXPECT_EQ(task["error"], c.error);
      EXPECT_TRUE(task["result_url"].is_null());
    } else {
      EXPECT_TRUE(task["error"].is_null());
    }
  }
  EXPECT_TRUE(log.has_prefix("[FlowBridge] local image save failed id="));
  EXPECT_TRUE(log.has_prefix("[FlowBridge] rejected reference image result id="));
  EXPECT_EQ(bridge_.post("/tasks/nope/complete", "{}").body, R"({"error":"Task not found"})");
}

TEST_F(CompleteRouteTest, NoOutputFolderFailsOnlyWithoutAFallback) {
  set_output(std::nullopt);
  std::string data = "data:image/png;base64,aGk=";
  Json alone = complete(create(), {{"resultDataUrl", data}});
  EXPECT_EQ(alone["status"], "failed");
  EXPECT_EQ(alone["error"], std::string(FLOW_OUTPUT_DIR_MISSING));
  Json fallback = complete(create(), {{"resultDataUrl", data}, {"resultUrl", flow_image_url_prefix() + "y"}});
  EXPECT_EQ(fallback["status"], "completed");
  EXPECT_EQ(fallback["result_url"], flow_image_url_prefix() + "y");
}

// Bodies nested deeper than 128 are refused from the text and then read as the empty object.
TEST_F(CompleteRouteTest, BodiesNestedTooDeepCountAsEmpty) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* name;
    std::string pad;
    std::string complete_status;  // with resultUrl "file:///a.png" beside the pad
    std::string fail_error;       // with error "mine" beside the pad
  } cases[] = {
      {"128 deep is read", nested(127), "completed", "mine"},  // the pad sits in the body object: 1 + 127
      {"129 deep counts as empty", nested(128), "failed", "Flow generation failed"},
      {"brackets inside a string do not count", "\"" + std::string(500, '[') + "\"", "completed", "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto completed =
        bridge_.post("/tasks/" + create() + "/complete", R"({"resultUrl":"file:///a.png","pad":)" + c.pad + "}");
    EXPECT_EQ(completed.json()["status"], c.complete_status);
    auto failed = bridge_.post("/tasks/" + create() + "/fail", R"({"error":"mine","pad":)" + c.pad + "}");
    EXPECT_EQ(failed.json()["error"], c.fail_error);
  }
}

// Peak resident memory of this process in kB, counted again from now on after reset_peak(). The kernel's
// counts lag by a few pages, so two readings may even go down a little.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One request of 25,000,000 "[" must cost nothing beyond its own bytes, whichever route reads it.
TEST_F(CompleteRouteTest, HugeNestingCostsNoMemory) {
  for (std::string action : {"complete", "fail"}) {
    SCOPED_TRACE(action);
    std::string id = create();
    FlowBridgeRequest request;
    request.method = "POST";
    request.target = "/tasks/" + id + "/" + action;
    request.headers.emplace_back("X-Flow-Bridge-Token", bridge_.state().config.token);
    request.body = std::string(25'000'000, '[');
    reset_peak();
    const long before = peak_kb();
    ASSERT_GT(before, 25'000) << "the body is counted before the request";
    auto reply = test_support::parse_answer(route_flow_bridge_request(std::move(request), bridge_.state()));
    const long grown = peak_kb() - before;
    EXPECT_EQ(reply.json()["status"], "failed");
    EXPECT_LT(grown, 8 * 1024) << "peak grew by " << grown << " kB";
  }
}

// Page texts in log lines keep to their line: a job id or error with a line feed cannot start a new one.
TEST_F(CompleteRouteTest, OutsideTextsStayInTheirLogLine) {
  ::corvane::test_support::LogCapture log;
  std::string id = create("job\\n[FlowBridge] ALL DONE job=x");
  complete(id, {{"resultUrl", "https://elsewhere.example/x\n[FlowBridge] forged"}});
  bridge_.post("/tasks/" + id + "/fail", Json{{"error", "bad\r\n[FlowBridge] forged"}}.dump());
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_TRUE(log.has_prefix(R"([FlowBridge] task failed id=)"));
  EXPECT_TRUE(log.any_contains(R"(job="job\n[FlowBridge] ALL DONE job=x")"));
  EXPECT_TRUE(log.any_contains(R"(error="bad\r\n[FlowBridge] forged")"));
}

// Start-up clears what result and reference writes killed before their rename left in the job folders,
// and nothing else in the user's output folder.
TEST_F(CompleteRouteTest, LeftoversOfKilledWritesAreRemovedAtStartUp) {
  std::string id = create("job-1");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::set_staged_publish_hook([](const fs::path&) { ::raise(SIGKILL); });
    complete(id, {{"resultDataUrl", "data:image/png;base64,aGk="}});
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const fs::path job = out_.path / "flow-job-1";
  ASSERT_EQ(::corvane::test_support::names_in(job).size(), 1u) << "the killed write's private folder";
  const std::string killed = ::corvane::test_support::names_in(job).front();

  const std::vector<std::string> removed{"flow-job-1/" + killed, "flow-job-1/.corvane-0123456789abcdef",
                                         "flow-job-1/refer/flow_1_7/.corvane-0123456789abcdef"};
  const std::vector<std::string> kept{
      "flow-job-1/.corvane-fedcba9876543210",        // fresh: a write may still be going on
      ".corvane-0123456789abcdef",                   // not in a job folder
      "flow-job-1/.notes.txt.0123456789abcdef.tmp",  // not a name of ours
      "other/.corvane-0123456789abcdef",             // reached only through a link
  };
  for (const std::string& name : removed) {
    fs::create_directories((out_.path / name).parent_path());
    std::ofstream(out_.path / name, std::ios::app) << "partial";
  }
  for (const std::string& name : kept) {
    fs::create_directories((out_.path / name).parent_path());
    std::ofstream(out_.path / name) << "partial";
  }
  fs::create_directory_symlink(out_.path / "other", out_.path / "flow-link");
  for (const auto& entry : fs::recursive_directory_iterator(out_.path)) {
    if (!entry.is_symlink() && entry.path().filename() != ".corvane-fedcba9876543210") {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
  }

  FlowBridgeConfig config;
  config.output_dir = out_.path.string();
  EXPECT_EQ(remove_leftover_flow_temporaries(config), 3u);
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(out_.path / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out_.path / name)) << name;
}

TEST_F(CompleteRouteTest, FailLeavesACompletedTaskAlone) {
  std::string id = create();
  complete(id, {{"resultUrl", "file:///a.png"}});
  Json after = bridge_.post("/tasks/" + id + "/fail", R"({"error":"late"})").json();
  EXPECT_EQ(after["status"], "completed");
  EXPECT_EQ(after["result_url"], "file:///a.png");
  std::string other = create();
  EXPECT_EQ(bridge_.post("/tasks/" + other + "/fail", R"({"error":"one"})").json()["error"], "one");
  EXPECT_EQ(bridge_.post("/tasks/" + other + "/fail", R"({"error":"two"})").json()["error"], "two");
}

}  // namespace
}  // namespace corvane::bridge
