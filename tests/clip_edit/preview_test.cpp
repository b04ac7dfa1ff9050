// The preview commands and the reading of the renderer's answer, against the fake renderer.
#include "clip_edit/preview.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "clip_edit/support.hpp"
#include "core/log.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

// Fixture for the preview commands; it adds only a helper that makes a source clip with a space in
// its name.
class Preview : public ClipEditTest {
 protected:
  // Writes the clip only on the first call, so later calls in the same test return the same path
  // without rewriting it.
  fs::path source() {
    const fs::path file = temp_ / "source clip.mp4";
    if (!fs::exists(file)) write_file(file, "video");
    return file;
  }
};

// The path arrives padded with spaces, and the ranges come in mixed forms: a pair, an object and a
// near-copy of 1–3. The command sends two ranges sorted by start, because 1.0004–3.0002 comes out
// as the same 1–3 range and does not add a third.
TEST_F(Preview, SendsTheNormalisedRangesEncodedAndAnswersTheRenderersTextAsAString) {
  LogCapture log;
  const auto reply = call_as_page<&create_clip_edit_preview_video>(
      "create_clip_edit_preview_video",
      payload(" " + source().string() + " ", "[[5,8],{\"start\":1,\"end\":3},[1.0004,3.0002]]"));
  ASSERT_TRUE(reply) << reply.error().message;

  const std::string segments = R"([{"start":1.0,"end":3.0},{"start":5.0,"end":8.0}])";
  // The call shows that the renderer got the file that source() wrote, even though the payload's
  // path had spaces around it.
  EXPECT_EQ(renderer_calls(),
            (std::vector<std::vector<std::string>>{{"--clip-edit-preview", "held source clip.mp4:video", segments}}));
  // The fake answers {"segments": <what it got>} in its own spacing: passed on as a JSON string, unchanged.
  const std::string answer = R"({"segments": [{"start": 1.0, "end": 3.0}, {"start": 5.0, "end": 8.0}]})";
  // json::dump(Json(answer)) makes the renderer's text a JSON string literal, so the page receives
  // a string and not an object.
  EXPECT_EQ(*reply, json::dump(Json(answer)));
  // The total is 2 + 3 = 5.000 s. The 49 bytes are the length of segments above: each object is 23
  // bytes, two of them make 46, and one comma and two brackets make 49. The "final" lines come
  // from parsing the renderer's answer, not the request.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[clip-edit] Native 미리보기 요청: 구간 2개, 합계 5.000초",
                             "  [0] start=1.000 end=3.000 dur=2.000s",
                             "  [1] start=5.000 end=8.000 dur=3.000s",
                             "[clip-edit] Native 미리보기 요청: JSON 길이 49 bytes",
                             "[clip-edit] Native 미리보기 확정: 구간 2개",
                             "  [final 0] start=1.000 end=3.000 dur=2.000s",
                             "  [final 1] start=5.000 end=8.000 dur=3.000s",
                             "[clip-edit] Native 미리보기 확정: 합계 5.000초",
                         }));
}

// How the renderer's output and ending become the answer and the log (past the three request lines).
TEST_F(Preview, RendererOutputTable) {
  // script tells the fake what to print and how to end. ok chooses whether answer is compared with
  // the value or with the error message. log holds only the lines after the three request lines.
  struct Case {
    std::string name;
    Json script;
    std::string answer;  // the text answered, or the error
    bool ok;
    std::vector<std::string> log;
  };
  // The fake's "b64" form lets a stdout line carry a raw 0xff byte, which a JSON string could not
  // hold.
  const std::string invalid_utf8 = base64::encode("{\"lost\":\xff}");
  // Each stdout line is trimmed and the lines are joined, so "  {" loses its spaces. A segment
  // with no end logs end = start, and an end before its start or a non-object logs a duration of
  // 0. Text that is not JSON is answered with no final lines. Only the exact lower-case "preview
  // encoder:" stderr line is echoed, trimmed and quoted. A non-zero exit or a kill fails even
  // after a full answer.
  const std::vector<Case> cases{
      {"answer over two lines",
       {{"stdout", {R"({"segments":[{"start":1,"end":2.5},)", R"(  {"start":4}]})"}}},
       R"({"segments":[{"start":1,"end":2.5},{"start":4}]})",
       true,
       {"[clip-edit] Native 미리보기 확정: 구간 2개", "  [final 0] start=1.000 end=2.500 dur=1.500s",
        "  [final 1] start=4.000 end=4.000 dur=0.000s", "[clip-edit] Native 미리보기 확정: 합계 1.500초"}},
      {"blank lines and spaces vanish",
       {{"stdout", {R"({"segments":[)", "", "  ]}  "}}},
       R"({"segments":[]})",
       true,
       {"[clip-edit] Native 미리보기 확정: 구간 0개", "[clip-edit] Native 미리보기 확정: 합계 0.000초"}},
      {"an end before its start counts nothing",
       {{"stdout", {R"({"segments":[{"start":3,"end":2},"x"]})"}}},
       R"({"segments":[{"start":3,"end":2},"x"]})",
       true,
       {"[clip-edit] Native 미리보기 확정: 구간 2개", "  [final 0] start=3.000 end=2.000 dur=0.000s",
        "  [final 1] start=0.000 end=0.000 dur=0.000s", "[clip-edit] Native 미리보기 확정: 합계 0.000초"}},
      {"not JSON", {{"stdout", {"done"}}}, "done", true, {}},
      {"a line that is not UTF-8 is lost", {{"stdout", {Json{{"b64", invalid_utf8}}, "ok"}}}, "ok", true, {}},
      {"encoder lines are echoed, exactly",
       {{"stderr", {"  preview encoder: libx264 (cpu)  ", "Preview Encoder: x", "warning"}}, {"stdout", {"{}"}}},
       "{}",
       true,
       {R"x([clip-edit] "preview encoder: libx264 (cpu)")x"}},
      {"a megabyte of complaints first", {{"stderr_bytes", 1 << 20}, {"stdout", {"{}"}}}, "{}", true, {}},
      {"a full answer and exit 2", {{"stdout", {"{}"}}, {"exit", 2}}, "미리보기 영상 생성 실패", false, {}},
      {"killed", {{"stdout", {"{}"}}, {"kill", true}}, "미리보기 영상 생성 실패", false, {}},
      {"nothing printed", {{"stdout", Json::array()}}, "미리보기 영상 출력이 비어 있습니다.", false, {}},
      {"only blanks", {{"stdout", {"   ", ""}}}, "미리보기 영상 출력이 비어 있습니다.", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's script has to be set before each call, because each case uses a different script.
    script(c.script);
    LogCapture log;
    auto answer = create_clip_edit_preview_video({source().string(), {{0, 1}}});
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? *answer : answer.error().message);
    EXPECT_EQ(c.ok ? *answer : answer.error().message, c.answer);
    auto lines = log.lines();
    // The three request lines are the summary, the one range line for {0,1} and the JSON length.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.log);
  }
}

// The renderer reads the source by the name of our open file; what it says about it names the user's
// path, in the answer (a JSON answer stays JSON whatever the path holds) and in the log.
TEST_F(Preview, TheSourceTheRendererWasHandedIsNamedAsTheUsers) {
  // The second name holds a quote and a backslash, which must survive being put into a JSON
  // answer.
  for (const std::string name : {"source clip.mp4", R"(say "hi" \ bye.mp4)"}) {
    SCOPED_TRACE(name);
    const fs::path file = temp_ / name;
    write_file(file, "video");
    // The fake writes the path it was handed wherever <source> appears. That path must come back
    // as the user's path and never as a /proc/ name.
    const std::vector<std::string> echoes{R"({"read":"<source>","cut":["<source>/part"]})", "read <source>"};
    for (const std::string& echo : echoes) {
      script({{"stderr", {"preview encoder: reading <source>"}}, {"stdout", {echo}}});
      LogCapture log;
      auto answer = create_clip_edit_preview_video({file.string(), {{0, 1}}});
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->find("/proc/"), std::string::npos) << *answer;
      if (echo.starts_with("{")) {
        // The answer is compared after parsing, so it must stay valid JSON with the quote and
        // backslash escaped.
        EXPECT_EQ(json::parse(*answer), (Json{{"read", file.string()}, {"cut", {file.string() + "/part"}}}));
      } else {
        EXPECT_EQ(*answer, "read " + file.string());
      }
      const auto lines = log.lines();
      ASSERT_GE(lines.size(), 4u);
      EXPECT_EQ(lines[3], "[clip-edit] " + log_value("preview encoder: reading " + file.string(), LOG_TEXT_MAX_BYTES));
    }
  }
}

// An absent, null or false "proxy" gives the "preview" kind. Only true gives "proxy_preview" and
// adds a fifth "proxy" argument.
TEST_F(Preview, FileGoesToAPrivateFolderAndAnEmptyAnswerNamesIt) {
  // Empty stdout is an error for the text preview, but this command accepts it and answers with an
  // empty segment list.
  script({{"stdout", Json::array()}});
  struct Case {
    std::string proxy;  // the page's value
    std::string kind;
  };
  for (const Case& c : {Case{"", "preview"}, Case{",\"proxy\":null", "preview"}, Case{",\"proxy\":false", "preview"},
                        Case{",\"proxy\":true", "proxy_preview"}}) {
    SCOPED_TRACE(c.proxy);
    LogCapture log;
    // The page JSON is built by hand so that the proxy key can be absent as well as null, false or
    // true.
    const std::string page =
        R"({"path":)" + json::dump(Json(source().string())) + R"(,"segments":[[0,1]])" + c.proxy + "}";
    const auto reply = call_as_page<&create_clip_edit_preview_video_file>("create_clip_edit_preview_video_file", page);
    ASSERT_TRUE(reply) << reply.error().message;

    const auto call = renderer_calls().back();
    const bool proxy = c.kind == "proxy_preview";
    // The arguments are the flag, the source, the ranges, the output path and, only for proxy,
    // "proxy".
    ASSERT_EQ(call.size(), proxy ? 5u : 4u);
    EXPECT_EQ(call[1], "held source clip.mp4:video");
    EXPECT_EQ(call[2], R"([{"start":0.0,"end":1.0}])");
    if (proxy) {
      EXPECT_EQ(call[4], "proxy");
    }
    const fs::path output = call[3];
    EXPECT_EQ(output.parent_path(), work_dir() / "clip_edit_preview");
    // The name is longform_<kind>_ followed by exactly 13 digits with no leading zero.
    EXPECT_TRUE(
        std::regex_match(output.filename().string(), std::regex("longform_" + c.kind + "_[1-9][0-9]{12}\\.mp4")))
        << output;
    // The fake writes "rendered " plus its flag to the output path it was given.
    EXPECT_EQ(read_file(output), "rendered --clip-edit-preview");
    EXPECT_EQ(*reply,
              json::dump(Json(R"({"output_path":)" + json::dump(Json(output.string())) + R"(,"segments":[]})")));
    // A successful file preview logs nothing, unlike the text preview.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
  // After the calls the preview folder has owner-only permissions (0700).
  EXPECT_EQ(fs::status(work_dir() / "clip_edit_preview").permissions() & fs::perms::all, fs::perms::owner_all);

  // A failing exit with proxy set gives this command's own message, not the text preview's.
  script({{"stdout", {"{}"}}, {"exit", 2}});
  EXPECT_EQ(create_clip_edit_preview_video_file({source().string(), {{0, 1}}, true}).error().message,
            "실제 컷 미리보기 생성 실패");
}

// An answer that names the preview it wrote is believed only for the file it was told to write: a relative
// name, a file elsewhere or another name in the preview folder fails the preview with the cause, and no
// preview is left.
TEST_F(Preview, AnAnswerIsBelievedOnlyForTheFileItWasToWrite) {
  // The file at elsewhere must be left unchanged by every case; the last check reads it.
  const fs::path elsewhere = root_ / "elsewhere.mp4";
  write_file(elsewhere, "another video");
  const std::string failed = "실제 컷 미리보기 생성 실패: ";
  const fs::path folder = work_dir() / "clip_edit_preview";
  struct Case {
    std::string reported;
    std::string cause;  // "": answered; "<output>" stands for the preview's path
  } cases[] = {
      {"<output>", ""},
      {"elsewhere.mp4", "elsewhere.mp4 is a relative path"},
      {elsewhere.native(), elsewhere.native() + " lies outside the folder it was to be made in"},
      {"<output>.mp4", "<output>.mp4: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    // The fake answers with only an output_path, set to the case's reported value.
    script({{"stdout", {json::dump(Json{{"output_path", c.reported}})}}});
    const auto reply = create_clip_edit_preview_video_file({source().string(), {{0, 1}}, std::nullopt});
    // The command chooses the output path and passes it as the fourth argument, so the test reads
    // it from there.
    const fs::path output = renderer_calls().back().at(3);
    const auto with_output = [&](std::string text) {
      // Replaces the first "<output>" in the text with the chosen path.
      if (auto at = text.find("<output>"); at != std::string::npos) text.replace(at, 8, output.native());
      return text;
    };
    if (c.cause.empty()) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(*reply, json::dump(Json{{"output_path", output.native()}}));
      EXPECT_EQ(read_file(output), "rendered --clip-edit-preview");
      // The accepted preview is removed here, so the empty-folder check below holds for every
      // case; in failing cases the command leaves nothing itself.
      fs::remove(output);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, failed + with_output(c.cause));
    }
    EXPECT_EQ(test_support::names_in(folder), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(elsewhere), "another video");
}

// The renderer writes to the preview file's path as the file system names it; only the answer is text.
TEST_F(Preview, FileInARuntimeFolderWhoseNameIsNotUtf8) {
  script({{"stdout", Json::array()}});
  // A 0xff byte makes the folder name invalid UTF-8.
  const fs::path runtime = root_ /
                           "run\xff"
                           "dir";
  fs::create_directories(runtime);
  // The runtime folder is given owner-only permissions before it is used.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto reply = create_clip_edit_preview_video_file({source().string(), {{0, 1}}, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  const fs::path folder = runtime / "corvane" / "clip_edit_preview";
  const auto written = test_support::names_in(folder);
  ASSERT_EQ(written.size(), 1u);
  // The renderer wrote to the path by its real bytes.
  EXPECT_EQ(read_file(folder / written[0]), "rendered --clip-edit-preview");
  // In the answer text, the bad byte is shown as the replacement character U+FFFD.
  const std::string shown = (root_ / "run\uFFFDdir" / "corvane" / "clip_edit_preview" / written[0]).string();
  EXPECT_EQ(*reply, R"({"output_path":)" + json::dump(Json(shown)) + R"(,"segments":[]})");
}

TEST_F(Preview, FilePreviewsStartedTogetherGetFilesOfTheirOwn) {
  constexpr int kCalls = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([this] {
      EXPECT_TRUE(create_clip_edit_preview_video_file({source().string(), {{0, 1}}, {}}));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> outputs;
  // Four distinct fourth arguments mean no two calls shared an output file.
  for (const auto& call : renderer_calls()) outputs.insert(call.at(3));
  EXPECT_EQ(outputs.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(Preview, AFolderPlantedInTheTempFolderDoesNotMatterAndALinkInOursIsRefused) {
  // A link at the preview folder's name in the shared temp folder, where older versions worked, is passed
  // by: the previews go to the working folder, and nothing reaches the link's target.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // The link sits in the shared temp folder and points at elsewhere.
  fs::create_symlink(elsewhere, temp_ / "clip_edit_preview");
  auto made = create_clip_edit_preview_video_file({source().string(), {{0, 1}}, {}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(renderer_calls().size(), 1u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // The same link in the working folder is not used either.
  fs::remove_all(work_dir() / "clip_edit_preview");
  fs::create_symlink(elsewhere, work_dir() / "clip_edit_preview");
  auto answer = create_clip_edit_preview_video_file({source().string(), {{0, 1}}, {}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("미리보기 임시 폴더 생성 실패: ")) << answer.error().message;
  // The count stays at 1 because the folder step failed before the renderer started.
  EXPECT_EQ(renderer_calls().size(), 1u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace corvane::clip_edit
