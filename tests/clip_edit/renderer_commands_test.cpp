// What the four renderer commands share: their texts for an empty range list, a missing renderer and one
// that cannot start, none of which starts anything or opens a dialog.
#include <gtest/gtest.h>

#include <functional>

#include "clip_edit/export.hpp"
#include "clip_edit/preview.hpp"
#include "clip_edit/refine.hpp"
#include "clip_edit/support.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;

// Each command pairs its own empty-list message with its start-failure prefix. The export command
// also takes dialogs_.
class RendererCommands : public ClipEditTest {
 protected:
  struct Command {
    std::string name;
    std::function<Result<std::string>(const std::string& path, std::vector<ClipSegment>)> run;
    std::string nothing_kept;
    std::string start_failed;
  };

  std::vector<Command> commands() {
    return {
        {"create_clip_edit_preview_video",
         [](const std::string& path, auto segments) {
           return create_clip_edit_preview_video({path, segments});
         },
         "유지할 구간이 없습니다.", "클립 편집 미리보기 실행 실패: "},
        {"create_clip_edit_preview_video_file",
         [](const std::string& path, auto segments) {
           return create_clip_edit_preview_video_file({path, segments, {}});
         },
         "유지할 구간이 없습니다.", "클립 편집 실제 미리보기 실행 실패: "},
        {"refine_clip_edit_timestamps",
         [](const std::string& path, auto segments) {
           return refine_clip_edit_timestamps({path, segments});
         },
         "보정할 구간이 없습니다.", "클립 편집 타임스탬프 보정 실행 실패: "},
        {"export_clip_edit_video",
         [this](const std::string& path, auto segments) {
           return export_clip_edit_video({path, segments}, dialogs_);
         },
         "유지할 구간이 없습니다.", "클립 편집 저장 실행 실패: "},
    };
  }

  void SetUp() override {
    ClipEditTest::SetUp();
    source_ = (temp_ / "a.mp4").string();
    write_file(source_, "video");
    // The scripted dialogs answer with root_ as the chosen folder.
    dialogs_.folder = root_;
  }

  std::string source_;
  ScriptedDialogs dialogs_;
};

TEST_F(RendererCommands, RefuseAListWithNothingToKeepBeforeAnythingElse) {
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    LogCapture log;
    // {4,4} has zero length and {6,2} ends before it starts, so nothing is left to keep.
    auto answer = command.run(source_, {{4, 4}, {6, 2}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, command.nothing_kept);
    // The path comes first, and a blank one is said so whatever the ranges.
    EXPECT_EQ(command.run("  ", {}).error().message, "경로가 비어 있습니다.");
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_TRUE(renderer_calls().empty());
  EXPECT_EQ(dialogs_.shown, 0);
  // The check fails before any preview folder is made.
  EXPECT_FALSE(fs::exists(work_dir() / "clip_edit_preview"));
}

TEST_F(RendererCommands, SayWhenTheRendererIsMissingOrCannotStart) {
  // With media_bridge removed, each command reports the sidecar as not found.
  fs::remove(sidecars_ / "media_bridge");
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    auto answer = command.run(source_, {{0, 1}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("media_bridge 사이드카를 찾을 수 없습니다: sidecar media_bridge"))
        << answer.error().message;
  }
  // Executable, but its interpreter does not exist: found, then the start fails.
  write_file(sidecars_ / "media_bridge", "#!/nonexistent/interpreter\n");
  fs::permissions(sidecars_ / "media_bridge", fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    auto answer = command.run(source_, {{0, 1}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with(command.start_failed)) << answer.error().message;
    // The prefix must be followed by a cause.
    EXPECT_GT(answer.error().message.size(), command.start_failed.size());
  }
}

}  // namespace
}  // namespace corvane::clip_edit
