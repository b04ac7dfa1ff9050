// Exports into the folder the user picks (a scripted dialog here; the window tests drive the real one).
#include "clip_edit/export.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "clip_edit/support.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

// Each test starts with a source file a.mp4 in temp_, an empty exports folder under root_ and a
// scripted folder dialog answering that folder; target() is the fixed name every export writes to.
class Export : public ClipEditTest {
 protected:
  void SetUp() override {
    ClipEditTest::SetUp();
    source_ = (temp_ / "a.mp4").string();
    write_file(source_, "video");
    out_ = root_ / "exports";
    fs::create_directories(out_);
    dialogs_.folder = out_;
  }
  fs::path target() const { return out_ / "clip_edit_export.mp4"; }
  // Everything in the exports folder except the target; an export must leave nothing beside it,
  // such as a half-written or temporary file.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) {
      if (entry.path() != target()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string source_;
  fs::path out_;
  ScriptedDialogs dialogs_;
};

TEST_F(Export, RendersBesideTheTargetAndMovesItIntoPlace) {
  write_file(target(), "an earlier export");
  // out_ / "" is out_ with a trailing separator; both forms must give the same target path in the
  // answer.
  for (const fs::path& picked : {out_, out_ / ""}) {  // a folder text ending in a separator gets no second one
    SCOPED_TRACE(picked);
    dialogs_.folder = picked;
    LogCapture log;
    const auto reply =
        call_as_page<&export_clip_edit_video>("export_clip_edit_video", payload(source_, "[[5,8],[1,3]]"), &dialogs_);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, json::dump(Json(target().string())));
    EXPECT_EQ(read_file(target()), "rendered --clip-edit-export");
    EXPECT_TRUE(leftovers().empty());

    const auto call = renderer_calls().back();
    ASSERT_EQ(call.size(), 4u);
    EXPECT_EQ(call[0], "--clip-edit-export");
    EXPECT_EQ(call[1], "held a.mp4:video");
    // Segments reach the renderer sorted by start, 1–3 then 5–8; this JSON is 49 bytes (two
    // 23-byte objects, a comma and two brackets), as the last log line states.
    EXPECT_EQ(call[2], R"([{"start":1.0,"end":3.0},{"start":5.0,"end":8.0}])");
    // The renderer writes a file of the target's name (it keeps the extension) in a private folder it
    // reaches through our open descriptor; only a finished file takes the target's place.
    EXPECT_TRUE(std::regex_match(call[3], std::regex(R"(/proc/[0-9]+/fd/[0-9]+/clip_edit_export\.mp4)"))) << call[3];
    // The total 5.000 is the sum of the durations 2.000 and 3.000.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[clip-edit] Native 저장 요청: 구간 2개, 합계 5.000초",
                               "  [0] start=1.000 end=3.000 dur=2.000s",
                               "  [1] start=5.000 end=8.000 dur=3.000s",
                               "[clip-edit] Native 저장 요청: JSON 길이 49 bytes",
                           }));
  }
  // Both loop rounds went through the dialog; the last request seen must be the folder kind with
  // its title.
  ASSERT_TRUE(dialogs_.last);
  EXPECT_EQ(dialogs_.last->kind, platform::DialogKind::folder);
  EXPECT_EQ(dialogs_.last->title, "저장할 폴더 선택");
}

// The file lands in the folder as the file system names it; only the answer is text.
TEST_F(Export, IntoAFolderWhoseNameIsNotUtf8) {
  // The literal is split so the hex escape \xff ends before "dir"; joined, the d would be read as
  // one more hex digit.
  const fs::path folder = root_ /
                          "exp\xff"
                          "dir";
  fs::create_directories(folder);
  dialogs_.folder = folder;
  const fs::path target = folder / "clip_edit_export.mp4";
  // The byte that is not UTF-8 appears as U+FFFD in the text answer, while the file goes into the
  // folder under its real bytes.
  const std::string answer = json::dump(Json((root_ / "exp\uFFFDdir" / "clip_edit_export.mp4").string()));

  auto rendered =
      call_as_page<&export_clip_edit_video>("export_clip_edit_video", payload(source_, "[[0,1]]"), &dialogs_);
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(*rendered, answer);
  EXPECT_EQ(read_file(target), "rendered --clip-edit-export");

  // The cached export then overwrites the rendered file in the same folder, so read_file shows the
  // source's bytes.
  auto copied = call_as_page<&export_cached_clip_edit_video>(
      "export_cached_clip_edit_video", R"({"previewPath":)" + json::dump(Json(source_)) + "}", &dialogs_);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, answer);
  EXPECT_EQ(read_file(target), "video");
  EXPECT_EQ(test_support::names_in(folder), std::vector<std::string>{"clip_edit_export.mp4"});
}

TEST_F(Export, AFailedRenderLeavesTheEarlierExportAsItWas) {
  struct Case {
    std::string name;
    Json script;
  };
  // A non-zero exit, a kill, no file and an empty file are all failures: in each the earlier
  // export must survive and no partial file may remain.
  const std::vector<Case> cases{
      {"exit 1 after writing", {{"write", "half a video"}, {"exit", 1}}},
      {"killed after writing", {{"write", "half a video"}, {"kill", true}}},
      {"exit 0 without a file", {{"write", nullptr}}},
      {"exit 0 with an empty file", {{"write", ""}}},
  };
  write_file(target(), "an earlier export");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets how the renderer behaves on the next export's run.
    script(c.script);
    auto answer = export_clip_edit_video({source_, {{0, 1}}}, dialogs_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "영상 저장에 실패했습니다.");
    EXPECT_EQ(read_file(target()), "an earlier export");
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

TEST_F(Export, ALinkInPlaceOfTheTargetIsReplacedNotWrittenThrough) {
  const fs::path victim = root_ / "victim.txt";
  write_file(victim, "someone else's file");
  // The target is a symlink to a file outside the folder; the export must replace the link itself
  // and leave the linked file unchanged.
  fs::create_symlink(victim, target());
  ASSERT_TRUE(export_clip_edit_video({source_, {{0, 1}}}, dialogs_));
  EXPECT_EQ(read_file(victim), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(read_file(target()), "rendered --clip-edit-export");
}

TEST_F(Export, TheDialogsOtherAnswers) {
  struct Case {
    std::string name;
    bool cancel;
    bool breaks;
    std::string error_start;
  };
  for (const Case& c : {Case{"cancelled", true, false, "폴더를 선택하지 않았습니다."},
                        Case{"job failed", false, true, "폴더 선택 실패: "}}) {
    SCOPED_TRACE(c.name);
    // With no folder the dialog answers as cancelled; breaks makes the dialog job fail, whose
    // message adds details after the prefix.
    if (c.cancel) dialogs_.folder.reset();
    dialogs_.breaks = c.breaks;
    LogCapture log;
    for (auto answer :
         {export_clip_edit_video({source_, {{0, 1}}}, dialogs_), export_cached_clip_edit_video({source_}, dialogs_)}) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().message.starts_with(c.error_start)) << answer.error().message;
      if (c.breaks) {
        EXPECT_GT(answer.error().message.size(), c.error_start.size());
      }
    }
    // A dialog that yields no folder stops both exports before any log line, renderer call or file
    // in the output folder.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(renderer_calls().empty());
    EXPECT_TRUE(fs::is_empty(out_));
  }
}

TEST_F(Export, CachedPreviewIsCopiedOverTheTarget) {
  const fs::path preview = temp_ / "longform_preview_1.mp4";
  write_file(preview, "the preview");
  write_file(target(), "an earlier export");
  LogCapture log;
  auto reply = call_as_page<&export_cached_clip_edit_video>(
      "export_cached_clip_edit_video", R"({"previewPath":)" + json::dump(Json(" " + preview.string() + "\n")) + "}",
      &dialogs_);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, json::dump(Json(target().string())));
  EXPECT_EQ(read_file(target()), "the preview");
  // The preview is copied, not moved, so it stays where it was.
  EXPECT_EQ(read_file(preview), "the preview");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(log.lines().empty());

  // Re-exporting the export itself into its own folder keeps it whole.
  auto again = export_cached_clip_edit_video({target().string()}, dialogs_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(read_file(target()), "the preview");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Export, CachedPreviewFailures) {
  write_file(target(), "an earlier export");
  struct Case {
    std::string preview;
    std::string error;  // the whole text, or its start when it ends in ": "
    int dialogs;
  };
  // A whitespace-only path and a missing file both fail before any dialog; a folder exists, so the
  // dialog opens once and only the copy fails.
  const std::vector<Case> cases{
      {" \t", "프리뷰 파일 경로가 비어 있습니다.", 0},
      {(temp_ / "gone.mp4").string(), "프리뷰 파일을 찾을 수 없습니다: " + (temp_ / "gone.mp4").string(), 0},
      // A folder passes the check and cannot be copied.
      {temp_.string(), "프리뷰 파일 저장 실패: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preview);
    // Reset per case so the count covers this call alone.
    dialogs_.shown = 0;
    auto answer = export_cached_clip_edit_video({c.preview}, dialogs_);
    ASSERT_FALSE(answer);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error().message;
      EXPECT_GT(answer.error().message.size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error().message, c.error);
    }
    EXPECT_EQ(dialogs_.shown, c.dialogs);
    EXPECT_EQ(read_file(target()), "an earlier export");
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace corvane::clip_edit
