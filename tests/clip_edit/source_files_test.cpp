// Every clip-edit command on a source that never ends: a FIFO named like a video, and a real clip that is
// swapped for a FIFO after the command looked at it (by the tool's start script, just before the tool
// runs). Each call answers: its failure text, or the clip's real result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "clip_edit/export.hpp"
#include "clip_edit/preview.hpp"
#include "clip_edit/probe.hpp"
#include "clip_edit/proxy.hpp"
#include "clip_edit/refine.hpp"
#include "clip_edit/stt.hpp"
#include "clip_edit/support.hpp"
#include "support/waiting.hpp"

namespace corvane::clip_edit {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Far above what any of these calls needs; only a call that waits on the FIFO comes near it.
constexpr auto kPatience = 90s;

class SourceFiles : public ClipEditTest {
 protected:
  void SetUp() override {
    ClipEditTest::SetUp();
    dialogs_.folder = root_ / "exports";
    fs::create_directories(*dialogs_.folder);
  }

  fs::path fifo(const std::string& name) const {
    const fs::path path = root_ / name;
    if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
    return path;
  }

  // The tool as a script that first puts a FIFO in place of `source` (only on its first start), then runs
  // the tool with its arguments: the real one, or for the renderer the fake.
  void swapping_sidecar(const char* name, const fs::path& source) {
    const fs::path spare = root_ / (std::string(name) + ".fifo");
    if (::mkfifo(spare.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << spare;
    fs::path tool = std::string(name) == "media_bridge" ? root_ / "media_bridge.fake" : real_tool(name);
    if (!fs::exists(tool)) fs::copy_file(sidecars_ / name, tool);
    fs::remove(sidecars_ / name);
    script_sidecar(name, "[ -p '" + spare.string() + "' ] && mv '" + spare.string() + "' '" + source.string() +
                             "'\nexec '" + tool.string() + "' \"$@\"");
  }

  // The call's answer (its value as JSON text, or "error: " and its text); a call held by `fifo` fails the
  // test.
  std::string answer(const std::function<std::string()>& call, const fs::path& fifo) {
    return test_support::outcome_unless_held(call, fifo, kPatience);
  }

  ScriptedDialogs dialogs_;
};

template <class T>
std::string text_of(const Result<T>& result) {
  if (!result) return "error: " + result.error().message;
  return json::dump(Json(*result));
}

const std::vector<ClipSegment> kKept{{0.0, 0.5}};

struct Command {
  const char* name;
  std::function<std::string(const std::string& path)> call;
};

std::vector<Command> commands(ScriptedDialogs& dialogs) {
  return {
      {"probe_clip_edit_video_fps", [](const std::string& p) { return text_of(probe_clip_edit_video_fps({p})); }},
      {"read_clip_edit_video_file_for_stt",
       [](const std::string& p) { return text_of(read_clip_edit_video_file_for_stt({p})); }},
      {"create_clip_edit_source_proxy_video_file",
       [](const std::string& p) {
         return text_of(build_clip_edit_source_proxy(p, 240, {default_source_proxy_encoders().back()}));
       }},
      {"create_clip_edit_preview_video",
       [](const std::string& p) {
         return text_of(create_clip_edit_preview_video({p, kKept}));
       }},
      {"create_clip_edit_preview_video_file",
       [](const std::string& p) {
         return text_of(create_clip_edit_preview_video_file({p, kKept, std::nullopt}));
       }},
      {"refine_clip_edit_timestamps",
       [](const std::string& p) {
         return text_of(refine_clip_edit_timestamps({p, kKept}));
       }},
      {"export_clip_edit_video",
       [&dialogs](const std::string& p) {
         return text_of(export_clip_edit_video({p, kKept}, dialogs));
       }},
      {"export_cached_clip_edit_video",
       [&dialogs](const std::string& p) { return text_of(export_cached_clip_edit_video({p}, dialogs)); }},
  };
}

TEST_F(SourceFiles, AFifoNamedLikeAVideoIsAnsweredAtOnce) {
  real_sidecar("ffmpeg");
  real_sidecar("ffprobe");
  const std::map<std::string, std::string> expected{
      {"probe_clip_edit_video_fps", "error: ffprobe 프레임레이트 감지 실패"},
      {"read_clip_edit_video_file_for_stt", "error: 오디오 추출 실패"},
      {"create_clip_edit_source_proxy_video_file", "error: 원본 영상 정보를 확인하지 못했습니다: not a regular file"},
      {"create_clip_edit_preview_video", "error: 미리보기 영상 생성 실패"},
      {"create_clip_edit_preview_video_file", "error: 실제 컷 미리보기 생성 실패"},
      {"refine_clip_edit_timestamps", "error: 타임스탬프 VAD 보정 실패"},
      {"export_clip_edit_video", "error: 영상 저장에 실패했습니다."},
      {"export_cached_clip_edit_video", "error: 프리뷰 파일 저장 실패: not a regular file"},
  };
  const fs::path source = fifo("fifo.mp4");
  for (const Command& command : commands(dialogs_)) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(answer([&] { return command.call(source.string()); }, source), expected.at(command.name));
  }
  // The renderer reads its source by name: it is not started on one that would hold it.
  EXPECT_TRUE(renderer_calls().empty());

  // Audio that is read directly refuses the FIFO as the other files it cannot read.
  const fs::path audio = fifo("fifo.wav");
  EXPECT_EQ(answer([&] { return text_of(read_clip_edit_video_file_for_stt({audio.string()})); }, audio),
            "error: 파일 읽기 실패: not a regular file");
}

TEST_F(SourceFiles, AClipSwappedForAFifoAfterTheCheckGivesTheClipsResult) {
  struct Case {
    const char* command;
    const char* tool;
    std::function<void(const std::string& answer)> check;
  };
  std::vector<Case> cases{
      {"probe_clip_edit_video_fps", "ffprobe", [](const std::string& a) { EXPECT_EQ(a, "25.0"); }},
      {"read_clip_edit_video_file_for_stt", "ffmpeg",
       [](const std::string& a) {
         auto audio = base64::decode(Json::parse(a).get<std::string>());
         ASSERT_TRUE(audio);
         EXPECT_GT(audio->size(), 1000u);
       }},
      {"create_clip_edit_source_proxy_video_file", "ffmpeg",
       [](const std::string& a) {
         const fs::path proxy = Json::parse(a).get<std::string>();
         EXPECT_GT(fs::file_size(proxy), 1000u);
       }},
  };
  // The renderer reads the clip through the file the command opened, under the clip's own name, not
  // through the clip's path.
  for (const char* command : {"create_clip_edit_preview_video", "create_clip_edit_preview_video_file",
                              "refine_clip_edit_timestamps", "export_clip_edit_video"}) {
    cases.push_back({command, "media_bridge", [this, command](const std::string&) {
                       const std::string source = renderer_calls().back().at(1);
                       EXPECT_TRUE(source.starts_with("held " + std::string(command) + ".mp4:") &&
                                   source.find("unreadable") == std::string::npos)
                           << source;
                     }});
  }
  const auto all = commands(dialogs_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path source = root_ / (std::string(c.command) + ".mp4");
    fs::copy_file(clip_with_audio(), source);
    swapping_sidecar(c.tool, source);
    const auto command = std::find_if(all.begin(), all.end(), [&](const Command& k) { return k.name == c.command; });
    ASSERT_NE(command, all.end());
    const std::string got = answer([&] { return command->call(source.string()); }, source);
    EXPECT_TRUE(fs::is_fifo(source)) << "the start script did not swap the clip";
    ASSERT_FALSE(got.starts_with("error:")) << got;
    c.check(got);
  }
}

}  // namespace
}  // namespace corvane::clip_edit
