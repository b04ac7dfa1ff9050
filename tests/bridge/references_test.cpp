/*
 * Exercises how task creation downloads reference images, stores them per task under the output
 * folder and serves them back, and checks the public /files route and its CORS answers. Requests
 * run in-process through RouterClient against a loopback HTTP server that supplies images,
 * redirects, errors, and slow or large bodies. Downloads are checked for status, emptiness,
 * scheme, size, time, redirect count and target address. After a failed download the test finds no
 * task or reference key registered. The file routes serve only plain image files with a single
 * name that sit directly in the output folder.
 */
#include "bridge/references.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/images.hpp"
#include "bridge/router_client.hpp"
#include "bridge/routes.hpp"
#include "config/build_config.hpp"
#include "core/json.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"

namespace corvane::bridge {
namespace {

namespace fs = std::filesystem;

// SetUp sets port 17999 under the state's mutex so that the bridge URLs built for stored
// references can be predicted exactly.
class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port(), 0) << "the loopback image server did not start";
    std::lock_guard lock(bridge_.state().mutex);
    bridge_.state().config.port = 17999;
  }

  // Sends the creation request with the right token, so any failure comes from the body or the
  // downloads.
  test_support::HttpReply create(const std::string& job, int scene, const std::vector<std::string>& urls) {
    Json body = {{"jobId", job}, {"sceneId", scene}, {"prompt", "p"}, {"referenceImageUrls", urls}};
    return bridge_.post("/tasks", body.dump());
  }

  ::corvane::test_support::LoopbackHttpServer server_;
  ::corvane::test_support::TempDir out_{"corvane-refs"};
  // Declared after out_, so the temp folder already exists when the state takes its path, because
  // members are initialized in declaration order.
  test_support::RouterClient bridge_{test_support::make_bridge_state(out_.path.string())};
};

// Each reference is saved as refer<N>.<ext> in flow-<job>/refer/<task id>/, numbered from 1 in
// list order, with the extension taken from the response type. The task's URLs are rewritten to
// /reference-files/<id>_refer<N> on the configured port. The second image arrives through a
// redirect and still gets .webp.
TEST_F(ReferenceTest, FetchedStoredPerTaskAndServedBack) {
  ::corvane::test_support::LogCapture log;
  auto first = create("job", 1, {server_.url("/img/a.png"), server_.url("/redirect?to=/img/b.webp")});
  ASSERT_EQ(first.status, 200) << first.body;
  Json task = first.json();
  std::string id = task["id"];
  ASSERT_EQ(task["reference_image_urls"].size(), 2u);
  EXPECT_EQ(task["reference_image_urls"][0], "http://127.0.0.1:17999/reference-files/" + id + "_refer1");
  EXPECT_EQ(task["reference_image_urls"][1], "http://127.0.0.1:17999/reference-files/" + id + "_refer2");
  EXPECT_EQ(task["reference_image_paths"][0], (out_.path / "flow-job" / "refer" / id / "refer1.png").string());
  EXPECT_EQ(task["reference_image_paths"][1], (out_.path / "flow-job" / "refer" / id / "refer2.webp").string());
  EXPECT_TRUE(log.has_prefix("[FlowBridge] saved Flow reference key=" + id + "_refer1 path="));

  // A second task of the same job keeps its own files: the first task's references stay as they were.
  auto second = create("job", 2, {server_.url("/img/c.gif")});
  ASSERT_EQ(second.status, 200) << second.body;
  std::string id2 = second.json()["id"];

  // Each file is served back with the type of its saved extension and with the loopback server's
  // body unchanged.
  struct Served {
    std::string key, type, body;
  } served[] = {
      {id + "_refer1", "image/png", "image /img/a.png for Corvane Flow Bridge"},
      {id + "_refer2", "image/webp", "image /img/b.webp for Corvane Flow Bridge"},
      {id2 + "_refer1", "image/gif", "image /img/c.gif for Corvane Flow Bridge"},
  };
  for (const Served& s : served) {
    SCOPED_TRACE(s.key);
    auto reply = bridge_.get("/reference-files/" + s.key, false);  // public: no token needed
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), s.type);
    EXPECT_EQ(reply.body, s.body);
  }
  // An unknown key gets a JSON error, and an empty key also answers 404.
  EXPECT_EQ(bridge_.get("/reference-files/nope", false).body, R"({"error":"Reference file not found"})");
  EXPECT_EQ(bridge_.get("/reference-files/", false).status, 404);
}

// Every refused download answers 500, and the message names the image by its 1-based index. For
// file: and ftp: URLs, a redirect to file:, and an unparsable URL, only the prefix plus some
// non-empty detail is required.
TEST_F(ReferenceTest, RefusedDownloadsCreateNoTask) {
  struct Case {
    std::string url;
    std::string error;  // exact, or a prefix when it ends in "…"
  } cases[] = {
      {server_.url("/missing"), "Failed to download Flow reference image 1: HTTP 404 Not Found"},
      {server_.url("/teapot"), "Failed to download Flow reference image 1: HTTP 499 <unknown status code>"},
      {server_.url("/empty"), "Flow reference image 1 is empty"},
      {"file:///etc/hostname", "Failed to download Flow reference image 1: …"},
      {"ftp://127.0.0.1/x.png", "Failed to download Flow reference image 1: …"},
      {server_.url("/redirect?to=file:///etc/hostname"), "Failed to download Flow reference image 1: …"},
      {"not a url", "Failed to download Flow reference image 1: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = create("job", 1, {c.url});
    EXPECT_EQ(reply.status, 500);
    std::string error = reply.json()["error"];
    // The ellipsis is cut by its byte length because it takes several bytes in UTF-8.
    if (c.error.ends_with("…")) {
      std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // The second of two fails: nothing is registered, the first file stays on disk.
  auto reply = create("job", 3, {server_.url("/img/ok.png"), server_.url("/missing")});
  EXPECT_EQ(reply.json()["error"], "Failed to download Flow reference image 2: HTTP 404 Not Found");
  std::lock_guard lock(bridge_.state().mutex);
  EXPECT_TRUE(bridge_.state().tasks.empty());
  EXPECT_TRUE(bridge_.state().reference_files.empty());
}

// The extension mapping ignores case and any parameters after ';', and it maps an unknown type
// such as svg to jpg.
TEST_F(ReferenceTest, ContentTypesAndLimits) {
  EXPECT_EQ(image_extension_for_content_type("IMAGE/PNG"), "png");
  EXPECT_EQ(image_extension_for_content_type("image/svg+xml"), "jpg");
  EXPECT_EQ(image_extension_for_content_type("image/gif; charset=x"), "gif");

  // save_reference_images is called directly here so that each check can pass its own HttpOptions.
  auto odd = save_reference_images(bridge_.state(), "t1", "job", std::nullopt, {server_.url("/odd-type")});
  ASSERT_TRUE(odd) << odd.error().message;  // the type is unreadable: jpg
  EXPECT_TRUE(odd->paths[0].ends_with("/refer1.jpg")) << odd->paths[0];

  net::HttpOptions small = reference_download_options();
  // With a cap of 1000 bytes, a 5000-byte body fails with a read error rather than a download
  // error, while exactly 1000 bytes passes, so the limit is inclusive.
  small.max_body_bytes = 1000;
  auto over = save_reference_images(bridge_.state(), "t2", "job", std::nullopt, {server_.url("/big/5000")}, small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Failed to read Flow reference image 1: the body is larger than 1000 bytes");
  auto at_cap = save_reference_images(bridge_.state(), "t3", "job", std::nullopt, {server_.url("/big/1000")}, small);
  EXPECT_TRUE(at_cap);

  net::HttpOptions quick = reference_download_options();
  // /slow must be cut off by the 300 ms total timeout. The 20-second bound only shows that the
  // call did not wait for the whole answer.
  quick.total_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto slow = save_reference_images(bridge_.state(), "t4", "job", std::nullopt, {server_.url("/slow")}, quick);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message.starts_with("Failed to download Flow reference image 1: ")) << slow.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  net::HttpOptions one_hop = reference_download_options();
  one_hop.max_redirects = 1;
  // Two chained redirects fail with one hop allowed and succeed with the default options, so the
  // default allows at least two.
  std::string twice = server_.url("/redirect?to=" + server_.url("/redirect?to=/img/x.png"));
  EXPECT_FALSE(save_reference_images(bridge_.state(), "t5", "job", std::nullopt, {twice}, one_hop));
  EXPECT_TRUE(save_reference_images(bridge_.state(), "t6", "job", std::nullopt, {twice}));
}

// The address rule holds before any connection: a name resolved (by the test, no lookup made) to the
// link-local metadata address is refused without a socket, so nothing is sent anywhere.
TEST_F(ReferenceTest, LinkLocalTargetsAreRefusedBeforeConnecting) {
  net::HttpOptions options = reference_download_options();
  options.resolve = {"metadata.test:80:169.254.169.254"};
  auto refused =
      save_reference_images(bridge_.state(), "t1", "job", std::nullopt, {"http://metadata.test/latest"}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to download Flow reference image 1: link-local addresses are not fetched");
  std::lock_guard lock(bridge_.state().mutex);
  EXPECT_TRUE(bridge_.state().reference_files.empty());
}

// /files serves only regular, non-hidden files in the output folder whose extension is an image
// type, matched in any case (C.JPG). Hidden files, other extensions, folders, symlinks, missing
// names and dot entries answer 404, and names containing .. or a slash answer 400. png and webp
// keep their own types, while gif and jpg names both get image/jpeg.
TEST(OutputFileRouteTest, ServesOnlyPlainImagesOfTheOutputFolder) {
  ::corvane::test_support::TempDir out("corvane-refs");
  auto write = [&](const std::string& name, const std::string& body) { std::ofstream(out.path / name) << body; };
  write("a.png", "png-bytes");
  write("b.gif", "gif-bytes");
  write("C.JPG", "jpg-bytes");
  write("d.webp", "webp-bytes");
  write(".hidden.png", "secret");
  write("notes.txt", "text");
  fs::create_directory(out.path / "folder.png");
  // The symlink points outside the folder and must be refused even though its name looks like an
  // image.
  fs::create_symlink("/etc/hostname", out.path / "link.png");
  // A result image in its job's folder.
  fs::create_directory(out.path / "flow-job");
  // A result in a job subfolder cannot be reached through /files, because the file name may not
  // contain a slash.
  write("flow-job/result.png", "result");
  test_support::RouterClient bridge(test_support::make_bridge_state(out.path.string()));

  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"/files/a.png", 200, "image/png", "png-bytes"},
      {"/files/b.gif", 200, "image/jpeg", "gif-bytes"},
      {"/files/C.JPG", 200, "image/jpeg", "jpg-bytes"},
      {"/files/d.webp?x=1", 200, "image/webp", "webp-bytes"},
      {"/files/.hidden.png", 404, "", R"({"error":"File not found"})"},
      {"/files/notes.txt", 404, "", R"({"error":"File not found"})"},
      {"/files/folder.png", 404, "", R"({"error":"File not found"})"},
      {"/files/link.png", 404, "", R"({"error":"File not found"})"},
      {"/files/missing.png", 404, "", R"({"error":"File not found"})"},
      {"/files/..", 404, "", R"({"error":"File not found"})"},
      {"/files/.", 404, "", R"({"error":"File not found"})"},
      {"/files/", 404, "", R"({"error":"File not found"})"},
      {"/files/../x", 400, "", R"({"error":"Invalid file name"})"},
      {"/files/flow-job/result.png", 400, "", R"({"error":"Invalid file name"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = bridge.get(c.target, false);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (!c.type.empty()) {
      EXPECT_EQ(reply.header("Content-Type"), c.type);
    }
  }

  // A state with no output folder answers 503 with the fixed missing-folder message, not 404.
  test_support::RouterClient unset(test_support::make_bridge_state());
  auto reply = unset.get("/files/a.png", false);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json()["error"], std::string(FLOW_OUTPUT_DIR_MISSING));
}

// A second name for a file (a hard link) may point at any of the user's files: not served.
TEST(OutputFileRouteTest, FilesWithMoreThanOneNameAreNotServed) {
  ::corvane::test_support::TempDir out("corvane-refs");
  std::ofstream(out.path / "kept.png") << "private";
  fs::create_hard_link(out.path / "kept.png", out.path / "second.png");
  auto state = test_support::make_bridge_state(out.path.string());
  // The same file registered under a reference key is refused as well while it has a second name.
  // Removing that name makes both routes serve it again.
  state->reference_files["k_refer1"] = out.path / "kept.png";
  test_support::RouterClient bridge(state);
  EXPECT_EQ(bridge.get("/files/second.png", false).status, 404);
  EXPECT_EQ(bridge.get("/files/kept.png", false).status, 404);
  EXPECT_EQ(bridge.get("/reference-files/k_refer1", false).status, 404);
  fs::remove(out.path / "second.png");
  EXPECT_EQ(bridge.get("/files/kept.png", false).body, "private");
  EXPECT_EQ(bridge.get("/reference-files/k_refer1", false).body, "private");
}

// The public routes need no token, so only the browser's same-origin rule keeps other websites from the
// user's images: they answer a CORS header only to the web application and to extension pages.
TEST(PublicFileCorsTest, AnsweredByOrigin) {
  ::corvane::test_support::TempDir out("corvane-refs");
  std::ofstream(out.path / "a.png") << "png";
  auto state = test_support::make_bridge_state(out.path.string());
  state->reference_files["k_refer1"] = out.path / "a.png";
  // Only exact matches count. Extension origins need a lower-case scheme and a non-empty id with
  // no path, and an app origin with a suffix, a trailing slash or a port is refused. The literal
  // "null" and a value holding CR are refused, so an echoed origin never brings a line break into
  // the head.
  const auto& built = config::build_config();
  const std::string app(built.web_origin);
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  } cases[] = {
      {std::nullopt, false},
      {app, true},
      {std::string(built.web_origin_2), true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},
      {"moz-extension://0f4a9c2e-51d7-4b8e-9a51-3c0d6e7f8a9b", true},
      {"http://localhost:3000", built.dev_build},  // the development origins, in development builds only
      {"https://evil.example", false},
      {app + ".evil.example", false},
      {app + "/", false},
      {app + ":8443", false},
      {"null", false},
      {"chrome-extension://", false},
      {"chrome-extension://abc/x", false},
      {"chrome-extension://abc\rSet-Cookie: x", false},
      {"CHROME-EXTENSION://abc", false},
      {"file://", false},
  };
  // Every origin is tried against served, missing and invalid targets on both routes, so the CORS
  // answer cannot depend on the status.
  const std::vector<std::pair<std::string, int>> targets{
      {"/files/a.png", 200},          {"/files/missing.png", 404},
      {"/files/%41.png", 400},        {"/reference-files/k_refer1", 200},
      {"/reference-files/nope", 404}, {"/reference-files/a%20b", 400},
  };
  for (const Case& c : cases) {
    for (const auto& [target, status] : targets) {
      SCOPED_TRACE(c.origin.value_or("<no Origin>") + " " + target);
      FlowBridgeRequest request{"GET", target, {}, ""};
      if (c.origin) request.headers.emplace_back("Origin", *c.origin);
      auto reply = test_support::parse_answer(route_flow_bridge_request(std::move(request), *state));
      EXPECT_EQ(reply.status, status);
      // An allowed origin is echoed back exactly; a refused one gets no Allow-Origin header at
      // all.
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.allowed ? *c.origin : "");
      // No other Access-Control-Allow- header may come before Allow-Origin, and with a refused
      // origin none may appear.
      EXPECT_EQ(reply.head.find("Access-Control-Allow-"),
                c.allowed ? reply.head.find("Access-Control-Allow-Origin") : std::string::npos);
      // Vary: Origin is sent whether or not the origin is allowed, so caches keep the answers
      // apart per origin.
      EXPECT_EQ(reply.header("Vary"), "Origin");
    }
  }
  // The token routes keep answering every origin: the token is what guards them.
  FlowBridgeRequest health{"GET", "/health", {{"Origin", "https://evil.example"}}, ""};
  auto reply = test_support::parse_answer(route_flow_bridge_request(std::move(health), *state));
  // /health answers any origin with * and sends no Vary header.
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.header("Vary"), "");
}

}  // namespace
}  // namespace corvane::bridge
