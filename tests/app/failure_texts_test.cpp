// The failure texts the command reference lists (tools/command_docs/notes.cpp) are answers the commands
// give: for every (command, text) of the list, a call through the catalogue's own body, with the fake
// sidecars and scripts and the real ffmpeg the other tests use, is answered with that text. A listed text
// that no call here produces fails, and so does a call here for a text the reference does not list. The
// same holds for the answers it lists for a missing sidecar or script, which the calls meet with both
// looked for in an empty folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acquire/support.hpp"
#include "app/catalogue.hpp"
#include "bridge/images.hpp"
#include "bridge/state.hpp"
#include "clip_edit/support.hpp"
#include "command_docs/notes.hpp"
#include "render/jobs.hpp"
#include "render/states.hpp"
#include "shell/dispatch.hpp"
#include "shopping/video_files.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using clip_edit::testing::write_file;

// The listed text as a whole-text pattern: a slot `{name}` stands for the value the case gives it, or for
// any text that is not empty.
std::regex pattern_of(const std::string& listed, const std::map<std::string, std::string>& values) {
  // Backslash-escapes every ECMAScript regex metacharacter, so the listed text matches only
  // itself; for example "200MB." becomes "200MB\." and a literal "(" becomes "\(".
  auto escaped = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  // The pattern is built left to right: `at` is where the literal text after the last slot begins.
  // For example, "a {x} b" with no value for x gives "a (.+) b", and with x set to "1.5" it gives
  // "a 1\.5 b".
  std::string pattern;
  std::size_t at = 0;
  for (std::size_t open; (open = listed.find('{', at)) != std::string::npos;) {
    const std::size_t close = listed.find('}', open);
    // A '{' with no closing '}' stops the scan; the rest of the text from `at`, that brace
    // included, is escaped and matched literally below.
    if (close == std::string::npos) break;
    pattern += escaped(std::string_view(listed).substr(at, open - at));
    const auto value = values.find(listed.substr(open + 1, close - open - 1));
    // A slot the case gives no value accepts any non-empty text. A slot it does give must hold
    // exactly that value, escaped like the literal parts.
    pattern += value == values.end() ? std::string("(.+)") : escaped(value->second);
    at = close + 1;
  }
  pattern += escaped(std::string_view(listed).substr(at));
  // The pattern is used with std::regex_match, so the whole answer must match, not just a part of
  // it.
  return std::regex(pattern);
}

// Builds on ClipEditTest, whose root_ folder, sidecars_ folder, script() and real_sidecar() are
// used throughout. Each command call goes through app_, which points at the registries, event sink
// and dialogs held here.
class FailureTexts : public clip_edit::testing::ClipEditTest {
 protected:
  void SetUp() override {
    ClipEditTest::SetUp();
    // The current values are kept in previous_env_ before they are overwritten below. A variable
    // that is not set is recorded as nullopt.
    for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "FAKE_REPLY_STEPS"}) {
      previous_env_.emplace_back(name, getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
    }
    // Points LOCALAPPDATA into the test's own folder, so each test run starts from its own empty
    // location.
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    // A profile without a Downloads folder: the TTS has no folder to fall back on.
    fs::create_directories(root_ / "profile");
    setenv("USERPROFILE", (root_ / "profile").c_str(), 1);
    // Whatever the video-site sidecar and scripts are asked, they answer a failure without a reason.
    setenv("FAKE_REPLY_STEPS", R"([["out", "{\"success\": false}"]])", 1);

    // ffmpeg and ffprobe are the real programs. The video-site sidecar and the three analysis
    // scripts are fakes that answer as FAKE_REPLY_STEPS directs.
    real_sidecar("ffmpeg");
    real_sidecar("ffprobe");
    acquire::testing::FakeChildren::install(sidecars_ / "youtube_analyze");
    for (const char* name : {"youtube_search", "youtube_channel", "youtube_channel_avg_views"}) {
      acquire::testing::FakeChildren::install(scripts() / "resources" / "youtube_analysis" /
                                              (std::string(name) + ".py"));
    }
    // An ffmpeg that ends well having written nothing.
    fs::create_directories(silent());
    // A case switches to this folder through silent_ffmpeg. The command then sees ffmpeg succeed
    // but finds no output file.
    write_file(silent() / "ffmpeg", "#!/bin/sh\nexit 0\n");
    // Replacing the permissions with owner_all sets the execute bit; without it the script could
    // not be run as ffmpeg.
    fs::permissions(silent() / "ffmpeg", fs::perms::owner_all, fs::perm_options::replace);

    // These are the states the commands look up through app_.states. nothing_there later fetches
    // the subtitle-preview worker state, so that state must already be managed here.
    states_.manage(std::make_shared<bridge::FlowBridgeState>());
    states_.manage(std::make_shared<render::AiLongformSubtitlePreviewWorkerState>());
    states_.manage(std::make_shared<render::RenderingState>());
    // app_ holds plain pointers to fixture members, which live as long as every call made in the
    // test.
    app_.states = &states_;
    app_.events = &events_;
    app_.dialogs = &dialogs_;
  }

  // States are cleared first, and the UnwritableFolder objects are released next, before the base
  // fixture's teardown runs last.
  void TearDown() override {
    states_.clear();
    unwritable_.clear();
    ClipEditTest::TearDown();
  }

  // This is the resource folder the loop gives each case. The fake analysis scripts are installed
  // under its resources/youtube_analysis.
  fs::path scripts() const { return root_ / "app"; }
  fs::path silent() const { return root_ / "silent"; }

  // A file of these bytes under the test's folder.
  std::string file(const std::string& name, std::string_view bytes = "video") const {
    write_file(root_ / name, bytes);
    return (root_ / name).string();
  }
  std::string folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }
  // Gives a path without creating anything; gone.mp4 is never made, so cases that use it meet a
  // missing file.
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  // The command of the catalogue, run as the page's call runs it.
  Result<std::string> call(std::string_view command, const std::string& payload) {
    // Goes through the same four steps as a page call: find the command, decode the payload, run
    // it, and read the reply to the end. A failure at any step becomes the answer, so a decoding
    // error would also count as a failed call.
    const shell::CommandEntry* entry = shell::find_command(app::command_catalogue(), command);
    if (entry == nullptr) return fail("no such command");
    auto read = shell::decode_payload(*entry, false, payload);
    if (!read) return std::move(read).error();
    shell::Reply reply = shell::run_command(*entry, app_, *read);
    if (!reply) return std::move(reply).error();
    return shell::read_to_end(std::move(reply).value());
  }

  // The file `name` in a folder of its own in which nothing can be made until the test ends.
  std::string in_unwritable_folder(const std::string& name) {
    // The file is written before the folder is made unwritable. If that cannot be done, a failure
    // is recorded but the path is still returned, so the case still runs.
    folder("fixed");
    const std::string made = file("fixed/" + name);
    unwritable_.push_back(std::make_unique<test_support::UnwritableFolder>(root_ / "fixed"));
    if (!unwritable_.back()->made()) ADD_FAILURE() << "the file system cannot make a folder immutable";
    return made;
  }

  // A render that starts sends its progress nowhere: only its start's answer counts here.
  struct NoEvents : shell::EventSink {
    std::optional<std::string> emit(std::string_view, std::string) override { return std::nullopt; }
  } events_;
  shell::StateRegistry states_;
  std::vector<std::unique_ptr<test_support::UnwritableFolder>> unwritable_;
  clip_edit::testing::ScriptedDialogs dialogs_;
  shell::AppHandle app_;
};

// What a case sends: this payload, after what must be arranged first.
using Sent = std::function<std::string()>;
// The payload is serialised once, when the case is built; each call of the returned Sent gives
// back the same text.
Sent sends(const Json& payload) {
  return [text = json::dump(payload)] { return text; };
}
// The arrangement runs only when the Sent is called, inside the run loop just before that case's
// call, not while the case list is being built. Any helper calls in the argument list, such as
// file() or folder(), run at build time instead.
Sent after(std::function<void()> arrange, Sent next) {
  return [arrange = std::move(arrange), next = std::move(next)] {
    arrange();
    return next();
  };
}
// For commands that read their fields from an "args" object rather than from the top level.
Json args(Json value) { return Json{{"args", std::move(value)}}; }

TEST_F(FailureTexts, EveryListedTextIsTheAnswerOfACall) {
  struct Case {
    std::string_view command;
    std::string text;                               // as the reference lists it
    Sent send;                                      // arranges what the call meets, and gives its payload
    std::map<std::string, std::string> slots = {};  // what the answer holds in these slots
  };
  // The status case appends "?status=500" to this URL and expects the answer to carry "500
  // Internal Server Error".
  test_support::LoopbackHttpServer server;
  const std::string service = server.url("/analyze");
  const std::string video = file("video.mp4");
  // clip is real media with an audio track. not_media holds text under a video name. tone is a
  // 0.2-second audio file made from a sine source with no video input.
  const std::string clip = clip_edit::testing::clip_with_audio().string();
  const std::string not_media = file("not-media.mp4", "these bytes are no video");
  const std::string tone = clip_edit::testing::clip("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"}).string();
  const std::string gone = at("gone.mp4");
  const std::string a_folder = folder("a-folder");
  // These slots pin {path} to the exact path sent, so the answer must name that path rather than
  // just any text.
  const std::map<std::string, std::string> gone_slot{{"path", gone}};
  const std::map<std::string, std::string> folder_slot{{"path", a_folder}};
  // kept is one segment from 0 to 1; none is an empty list, which the segment-checking cases
  // expect to be refused.
  const Json kept = Json::array({Json::array({0, 1})});
  const Json none = Json::array();

  const auto path = [](const std::string& path) { return sends({{"path", path}}); };
  const auto segments = [](const std::string& path, const Json& segments) {
    return sends({{"path", path}, {"segments", segments}});
  };
  // The loop resets the fake renderer with script(Json::object()) before every case, so a
  // behaviour set here lasts for one case only.
  const auto renderer_does = [this](const Json& behaviour, Sent next) {
    return after([this, behaviour] { script(behaviour); }, std::move(next));
  };
  // The loop sets the sidecar folder back to sidecars_ before every case, so the silent ffmpeg
  // applies only to the case it wraps.
  const auto silent_ffmpeg = [this](Sent next) {
    return after([this] { proc::set_sidecar_dir(silent()); }, std::move(next));
  };
  const auto tts = [](const std::string& source, const std::string& folder, double rate = 1) {
    return sends({{"sourceUrl", source}, {"outputDir", folder}, {"playbackRate", rate}});
  };

  // Cases run in the order of this vector. An arrangement that the loop does not reset, such as an
  // environment variable or an unwritable folder, stays in effect for every case after it.
  std::vector<Case> cases{
      {"set_flow_bridge_output_dir", "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다.", sends({{"outputDir", gone}})},
      {"set_flow_bridge_output_dir", std::string(bridge::FLOW_OUTPUT_DIR_NOT_FOLDER), sends({{"outputDir", video}})},
      {"set_shopping_shorts_download_dir", "선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다.", path(gone)},
      {"set_shopping_shorts_download_dir", "쇼핑쇼츠 다운로드 경로는 폴더여야 합니다.", path(video)},
      {"generate_shopping_tts_playback_audio", "TTS 오디오 URL이 비어 있습니다.", tts(" ", folder("tts"))},
      {"generate_shopping_tts_playback_audio", "TTS 배속 오디오를 저장할 폴더가 없습니다.", tts(tone, " ")},
      {"generate_shopping_tts_playback_audio", "TTS 원본 오디오 파일을 찾을 수 없습니다: {path}",
       tts(gone, folder("tts")), gone_slot},
      {"generate_shopping_tts_playback_audio", "TTS 배속 오디오 파일이 생성되지 않았습니다.",
       silent_ffmpeg(tts(tone, folder("tts"), 1.5))},
      {"youtube_analyze", "Unknown error", sends({{"url", "https://v.test/watch"}})},
      {"youtube_download", "Unknown error", sends({{"url", "https://v.test/watch"}})},
      {"youtube_search", "Unknown error", sends({{"keyword", "cats"}})},
      {"youtube_channel", "Unknown error", sends(args({{"channelUrl", "@c"}}))},
      {"youtube_channel_avg_views", "Unknown error", sends({{"channelInput", "@c"}})},
      {"read_shopping_downloaded_video_file_for_gemini", "영상 파일 경로가 비어 있습니다.", path(" ")},
      {"read_shopping_downloaded_video_file_for_gemini", "영상 파일을 찾을 수 없습니다: {path}", path(gone), gone_slot},
      {"read_shopping_downloaded_video_file_for_gemini", "영상 파일이 아닙니다: {path}", path(a_folder), folder_slot},
      {"read_shopping_downloaded_video_file_for_gemini", "MP4, WebM, MOV, MKV 영상만 분석할 수 있습니다.",
       path(file("notes.txt"))},
      {"read_shopping_downloaded_video_file_for_gemini", "영상 파일이 비어 있습니다.", path(file("empty.mp4", ""))},
      // Sparse: only its size is read.
      {"read_shopping_downloaded_video_file_for_gemini",
       "영상 파일은 200MB 이하여야 합니다. 현재 {megabytes}MB.",
       after([this] { fs::resize_file(file("big.mp4", ""), shopping::kMaxVideoReadBytes + 1); }, path(at("big.mp4"))),
       {{"megabytes", "200"}}},
      {"shopping_blur_video_subtitle_area", "영상 파일 경로가 비어 있습니다.", path(" ")},
      {"shopping_blur_video_subtitle_area", "영상 파일을 찾을 수 없습니다: {path}", path(gone), gone_slot},
      {"shopping_blur_video_subtitle_area", "영상 파일이 아닙니다: {path}", path(a_folder), folder_slot},
      // The fake renderer follows the plan beside the video: it fails without a word.
      {"shopping_blur_video_subtitle_area", "자막 제거에 실패했습니다.",
       after([this] { file("v.mp4.plan.json", R"({"exit": 1})"); }, path(file("v.mp4")))},
      // No second name for the renderer can be made beside the video.
      {"shopping_blur_video_subtitle_area", "자막 제거에 실패했습니다. {reason}",
       [this] {
         // This is a Sent built by hand: the folder is made unwritable only when this case runs,
         // and it stays that way until TearDown.
         return json::dump(Json{{"path", in_unwritable_folder("v.mp4")}});
       }},
      {"read_clip_edit_video_file_for_stt", "경로가 비어 있습니다.", path(" ")},
      {"read_clip_edit_video_file_for_stt", "파일을 찾을 수 없습니다: {path}", path(gone), gone_slot},
      {"read_clip_edit_video_file_for_stt", "오디오 추출 실패", path(not_media)},
      {"probe_clip_edit_video_fps", "경로가 비어 있습니다.", path(" ")},
      {"probe_clip_edit_video_fps", "파일을 찾을 수 없습니다: {path}", path(gone), gone_slot},
      {"probe_clip_edit_video_fps", "ffprobe 프레임레이트 감지 실패", path(not_media)},
      {"probe_clip_edit_video_fps", "영상 프레임레이트를 감지하지 못했습니다.", path(tone)},
      {"render_ai_longform_subtitle_preview", "롱폼 자막 미리보기 PNG 형식이 올바르지 않습니다.",
       sends({{"text", "notpng"}, {"fontPreset", "f"}, {"fontSize", 60}, {"marginV", 0}})},
      {"create_clip_edit_preview_video", "경로가 비어 있습니다.", segments(" ", kept)},
      {"create_clip_edit_preview_video", "파일을 찾을 수 없습니다: {path}", segments(gone, kept), gone_slot},
      {"create_clip_edit_preview_video", "유지할 구간이 없습니다.", segments(video, none)},
      {"create_clip_edit_preview_video", "미리보기 영상 출력이 비어 있습니다.",
       renderer_does({{"stdout", Json::array()}}, segments(video, kept))},
      {"create_clip_edit_source_proxy_video_file", "경로가 비어 있습니다.", path(" ")},
      {"create_clip_edit_source_proxy_video_file", "파일을 찾을 수 없습니다: {path}", path(gone), gone_slot},
      {"create_clip_edit_source_proxy_video_file",
       "프록시 미리보기 생성 실패: {path}: {reason}",
       path(not_media),
       {{"path", not_media}}},
      {"create_clip_edit_preview_video_file", "경로가 비어 있습니다.", segments(" ", kept)},
      {"create_clip_edit_preview_video_file", "파일을 찾을 수 없습니다: {path}", segments(gone, kept), gone_slot},
      {"create_clip_edit_preview_video_file", "유지할 구간이 없습니다.", segments(video, none)},
      {"create_clip_edit_preview_video_file", "실제 컷 미리보기 생성 실패",
       renderer_does({{"exit", 1}}, segments(video, kept))},
      {"create_clip_edit_preview_video_file",
       "실제 컷 미리보기 생성 실패: {reason}",
       renderer_does({{"stdout", {R"({"output_path":"x.mp4"})"}}}, segments(video, kept)),
       {{"reason", "x.mp4 is a relative path"}}},
      {"refine_clip_edit_timestamps", "경로가 비어 있습니다.", segments(" ", kept)},
      {"refine_clip_edit_timestamps", "파일을 찾을 수 없습니다: {path}", segments(gone, kept), gone_slot},
      {"refine_clip_edit_timestamps", "보정할 구간이 없습니다.", segments(video, none)},
      {"refine_clip_edit_timestamps", "타임스탬프 보정 출력이 비어 있습니다.",
       renderer_does({{"stdout", Json::array()}}, segments(video, kept))},
      {"export_clip_edit_video", "경로가 비어 있습니다.", segments(" ", kept)},
      {"export_clip_edit_video", "파일을 찾을 수 없습니다: {path}", segments(gone, kept), gone_slot},
      {"export_clip_edit_video", "유지할 구간이 없습니다.", segments(video, none)},
      // The dialog is cancelled unless a case picks a folder.
      {"export_clip_edit_video", "폴더를 선택하지 않았습니다.", segments(video, kept)},
      {"export_clip_edit_video", "영상 저장에 실패했습니다.",
       after([this] { dialogs_.folder = folder("exports"); }, renderer_does({{"exit", 1}}, segments(video, kept)))},
      {"export_cached_clip_edit_video", "프리뷰 파일 경로가 비어 있습니다.", sends({{"previewPath", " "}})},
      {"export_cached_clip_edit_video", "프리뷰 파일을 찾을 수 없습니다: {path}", sends({{"previewPath", gone}}),
       gone_slot},
      {"export_cached_clip_edit_video", "폴더를 선택하지 않았습니다.", sends({{"previewPath", video}})},
  };
  // Adds three cases for each bulk-save command: a blank base folder, a project name containing
  // "..", and an empty list under the key that command reads.
  for (auto [command, list, nothing] : {std::tuple{"save_scene_images_bulk", "images", "저장할 이미지가 없습니다."},
                                        std::tuple{"save_scene_videos_bulk", "videos", "저장할 영상이 없습니다."},
                                        std::tuple{"save_scene_audios_bulk", "audios", "저장할 오디오가 없습니다."}}) {
    // `list` is copied in by an init-capture so that the lambda owns its own value of the
    // structured binding.
    const auto save = [list = list](const std::string& base, const std::string& project) {
      return sends(args({{"baseDir", base}, {"projectFolder", project}, {list, Json::array()}}));
    };
    cases.push_back({command, "저장 경로가 비어 있습니다.", save(" ", "p")});
    cases.push_back(
        {command, "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.", save(folder("scenes"), "a..b")});
    cases.push_back({command, nothing, save(folder("scenes"), "p")});
  }
  // The upload checks its own fields before the proxy is made, and sends it to a loopback service.
  const auto prepare = [](const std::string& path, std::optional<std::uint64_t> max_bytes) {
    Json given{{"path", path}};
    if (max_bytes) given["maxBytes"] = *max_bytes;
    return given;
  };
  // Defaults to the loopback service, a token of "token" and a job of "job"; the blank-token and
  // blank-job cases pass " " in place of one of them.
  const auto upload = [&](const std::string& path, std::optional<std::uint64_t> max_bytes = std::nullopt,
                          const std::string& url = {}, const std::string& token = "token",
                          const std::string& job = "job") {
    Json given = prepare(path, max_bytes);
    given.update(Json{{"apiUrl", url.empty() ? service : url}, {"authToken", token}, {"jobId", job}});
    return sends(args(given));
  };
  // Both commands get the same six file cases, since the upload checks the same file fields first.
  // Each entry supplies how that command's payload is built.
  for (auto [command, send] :
       {std::pair<std::string_view, std::function<Sent(const std::string&, std::optional<std::uint64_t>)>>{
            "prepare_shopping_video_for_gemini",
            [&](const std::string&path,
                std::optional<std::uint64_t> max_bytes) { return sends(prepare(path, max_bytes)); }},
        {"analyze_shopping_video_file_for_gemini",
         [&](const std::string&path, std::optional<std::uint64_t> max_bytes) { return upload(path, max_bytes); }}}) {
    cases.push_back({command, "영상 파일 경로가 비어 있습니다.", send(" ", std::nullopt)});
    cases.push_back({command, "영상 파일을 찾을 수 없습니다: {path}", send(gone, std::nullopt), gone_slot});
    cases.push_back({command, "영상 파일이 아닙니다: {path}", send(a_folder, std::nullopt), folder_slot});
    cases.push_back({command, "영상 파일이 비어 있습니다.", send(file("empty.mp4", ""), std::nullopt)});
    // The silent ffmpeg leaves the compressed file empty, so this case expects the answer for an
    // empty analysis file.
    cases.push_back({command, "분석용 영상 파일이 비어 있습니다.", silent_ffmpeg(send(clip, std::nullopt))});
    // With maxBytes at 1, the small compressed clip is over the limit. Its size is expected to
    // show as "0" megabytes, while the listed text keeps its fixed 200MB.
    cases.push_back({command,
                     "분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 {megabytes}MB.",
                     send(clip, 1),
                     {{"megabytes", "0"}}});
  }
  const std::string_view analyze = "analyze_shopping_video_file_for_gemini";
  cases.push_back(
      {analyze, "영상 분석 API URL을 확인할 수 없습니다.", upload(clip, std::nullopt, "http://analysis.test/analyze")});
  cases.push_back({analyze, "로그인이 필요합니다.", upload(clip, std::nullopt, service, " ")});
  cases.push_back({analyze, "작업 ID가 비어 있습니다.", upload(clip, std::nullopt, service, "token", " ")});
  cases.push_back({analyze,
                   "영상 분석 실패 ({status})",
                   upload(clip, std::nullopt, service + "?status=500"),
                   {{"status", "500 Internal Server Error"}}});

  // Before the programs go missing below, as it changes what the video-site sidecar answers: a download it reports by a
  // relative name.
  cases.push_back(
      {"youtube_download",
       "다운로드한 영상 파일 확인 실패: {reason}",
       after([] { setenv("FAKE_REPLY_STEPS", R"([["out", "{\"success\": true, \"path\": \"v.mp4\"}"]])", 1); },
             sends({{"url", "https://v.test/watch"}})),
       {{"reason", "v.mp4 is a relative path"}}});

  // With the sidecars and the scripts looked for in an empty folder, these calls get as far as the program
  // they run: each is answered the text the reference lists for that program missing.
  const std::string empty = folder("empty");
  // Both lookups point at an empty folder. The preview worker is stopped under its own mutex so
  // that the next preview request has to start it again and meets the missing program.
  const auto nothing_there = [&](Sent next) {
    return after(
        [this, empty] {
          proc::set_sidecar_dir(empty);
          app_.resource_dir = empty;
          // A worker an earlier case started would take the preview without a new start.
          auto& worker = states_.get<render::AiLongformSubtitlePreviewWorkerState>();
          std::lock_guard lock(worker.mutex);
          render::stop_subtitle_preview_worker(worker);
        },
        std::move(next));
  };
  const std::string url = "https://v.test/watch";
  // Each command here must have exactly one missing-program note. Each matching note removes its
  // entry, so a second note for the same command finds nothing and fails, and any entry left over
  // fails too.
  std::map<std::string_view, Sent> without_program{
      {"start_rendering", sends(args({{"payload", {{"jobId", "j"}}}}))},
      {"generate_shopping_tts_playback_audio", tts(tone, folder("tts"), 1.5)},
      {"youtube_analyze", sends({{"url", url}})},
      {"youtube_download", sends({{"url", url}})},
      {"social_search", sends({{"platform", "youtube"}, {"query", "cats"}})},
      {"youtube_search", sends({{"keyword", "cats"}})},
      {"youtube_channel", sends(args({{"channelUrl", "@c"}}))},
      {"youtube_channel_avg_views", sends({{"channelInput", "@c"}})},
      {"prepare_shopping_video_for_gemini", sends(prepare(clip, std::nullopt))},
      {"analyze_shopping_video_file_for_gemini", upload(clip)},
      {"shopping_blur_video_subtitle_area", path(video)},
      {"read_clip_edit_video_file_for_stt", path(clip)},
      {"probe_clip_edit_video_fps", path(clip)},
      {"render_ai_longform_subtitle_preview",
       sends({{"text", "hello"}, {"fontPreset", "f"}, {"fontSize", 60}, {"marginV", 0}})},
      {"create_clip_edit_preview_video", segments(video, kept)},
      {"create_clip_edit_source_proxy_video_file", path(clip)},
      {"create_clip_edit_preview_video_file", segments(video, kept)},
      {"refine_clip_edit_timestamps", segments(video, kept)},
      {"export_clip_edit_video", after([this] { dialogs_.folder = folder("exports"); }, segments(video, kept))},
  };
  for (const docs::MissingNote& note : docs::missing_notes()) {
    const auto send = without_program.find(note.command);
    if (send == without_program.end()) {
      ADD_FAILURE() << note.command << " lists an answer for " << note.program << " missing, which no call here meets";
      continue;
    }
    // {folder} is pinned to the empty folder, so the answer must name where the program was looked
    // for.
    cases.push_back({note.command, note.text, nothing_there(send->second), {{"folder", empty}}});
    without_program.erase(send);
  }
  for (const auto& [command, send] : without_program) {
    ADD_FAILURE() << command << " lists no answer for a missing program, though a call here runs one";
  }

  // Checks both ways: every case's text must be listed, and every listed (command, text) pair must
  // be produced by some case.
  std::set<std::pair<std::string, std::string>> listed;
  for (const docs::FailureNote& note : docs::failure_notes()) {
    for (const std::string& text : note.texts) listed.emplace(note.command, text);
  }
  for (const docs::MissingNote& note : docs::missing_notes()) listed.emplace(note.command, note.text);
  std::set<std::pair<std::string, std::string>> called;
  for (const Case& c : cases) {
    called.emplace(c.command, c.text);
    EXPECT_TRUE(listed.count({std::string(c.command), c.text})) << c.command << " does not list " << c.text;
  }
  for (const auto& [command, text] : listed) {
    EXPECT_TRUE(called.count({command, text})) << command << " lists \"" << text << "\", which no call here answers";
  }

  // Before each case, the sidecar folder, the renderer behaviour, the resource folder and the
  // dialog answer are reset. The dialog is cancelled by default. Environment variables, unwritable
  // folders and worker state carry over from earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ": " + c.text);
    proc::set_sidecar_dir(sidecars_);
    script(Json::object());
    app_.resource_dir = scripts();
    dialogs_.folder.reset();
    // Calling send runs the case's arrangement first and then gives the payload.
    const std::string given = c.send();
    const auto answer = call(c.command, given);
    // A call that succeeds stops the test here, so no later case runs.
    ASSERT_FALSE(answer) << "answered " << *answer << " to " << given;
    EXPECT_TRUE(std::regex_match(answer.error().message, pattern_of(c.text, c.slots)))
        << "answered \"" << answer.error().message << "\" to " << given;
  }
}

}  // namespace
}  // namespace corvane
