/*
 * Holds the hand-written words of the command reference: one note per catalogue command, the
 * events with their payload shapes, defaults of optional keys, what a cancelled dialog does, fixed
 * failure texts and the rejection when a sidecar or script is missing. The six accessors at the
 * end hand these tables to main.cpp, whose gather() and attach_notes() check them against the
 * catalogue and refuse any note naming a command, event, record or key that does not exist. The
 * rendered texts then land in commands.md and in the doc comments of corvane.d.ts. Constants that
 * later tables use are defined above them, because namespace-scope objects in one file are
 * initialized in the order they appear.
 */
#include "notes.hpp"

#include <fmt/format.h>

#include <vector>

#include "acquire/social_search.hpp"
#include "acquire/youtube_scripts.hpp"
#include "bridge/images.hpp"
#include "bridge/state.hpp"
#include "clip_edit/proxy.hpp"
#include "render/jobs.hpp"
#include "shell/drop_events.hpp"
#include "shopping/blur.hpp"
#include "shopping/commands.hpp"
#include "shopping/proxy.hpp"
#include "shopping/video_files.hpp"

namespace corvane::docs {

namespace {

const std::vector<CommandNote> commands{
    {"start_rendering",
     "Starts a render job in the renderer sidecar `media_bridge`, stopping one that still runs, and answers as "
     "soon as the renderer runs; the job's progress follows as events.",
     {},
     {},
     {"rendering-progress"}},
    {"get_flow_bridge_config", "The settings of the loopback bridge that the browser extension uses.",
     "`port`: the bridge's port on 127.0.0.1; `token`: the token the extension must send; `outputDir`: the folder "
     "result images are saved in, null when there is none.",
     answer_of<bridge::FlowBridgeConfig>("FlowBridgeConfig")},
    {"set_flow_bridge_output_dir",
     "Sets the folder the bridge saves result images in, and stores it in the settings; a missing or blank "
     "`outputDir` stands for the Downloads folder. The folder must exist.",
     "The bridge settings after the change, as `get_flow_bridge_config` answers them.",
     answer_of<bridge::FlowBridgeConfig>("FlowBridgeConfig")},
    {"get_shopping_shorts_download_dir", "The stored download folder of the shopping-shorts tools.",
     "Null when none is stored or the folder is gone."},
    {"set_shopping_shorts_download_dir",
     "Stores the download folder of the shopping-shorts tools; it must exist. A blank `path` stores nothing.",
     "The stored folder; null for a blank `path`."},
    {"generate_shopping_tts_playback_audio",
     "Fetches or copies the audio at `sourceUrl` into `outputDir` and writes a WAV of it played at "
     "`playbackRate`, with ffmpeg.",
     "The copied source, the WAV written and the rate applied.",
     typescript_answer("{ original_path: string; playback_path: string; rate: number; success: true }")},
    {"get_rendering_status", "The job id of the render started last, while one is recorded.",
     "Null when none is recorded."},
    {"cancel_rendering", "Stops the running renderer and forgets its job; answers null also when nothing runs."},
    {"youtube_analyze", "Analyses the video at `url` with the `youtube_analyze` sidecar.",
     "The JSON object the sidecar printed, as it is."},
    {"youtube_download",
     "Downloads the video at `url` with the `youtube_analyze` sidecar into `outputDir`, with the cookies of "
     "`cookieFile`; a `fileName` renames the download (made safe, keeping its extension).",
     "The sidecar's JSON object; after a rename its `download_path` and `path` name the renamed file."},
    {"select_youtube_cookie_file", "Opens a file dialog for the video site's cookie file.", "The chosen path."},
    {"social_search",
     fmt::format("Searches `platform` for `query` with the renderer sidecar. Only a search of `{0}` (any ASCII case) "
                 "downloads: "
                 "with `download` true it downloads the results into `outputDir`; for any other platform both keys "
                 "are ignored.",
                 acquire::kSocialSearchDownloadPlatform),
     "The JSON value the sidecar printed, as it is."},
    {"youtube_search", "Searches the video site for `keyword` with the `youtube_search.py` script.",
     "The script's JSON reply, as it is."},
    {"youtube_channel", "Lists a channel's videos with the `youtube_channel.py` script.",
     "The script's JSON reply, as it is."},
    {"youtube_channel_avg_views",
     "The average views of the channel `channelInput` with the `youtube_channel_avg_views.py` script.",
     "The script's JSON reply, as it is."},
    {"select_output_directory",
     "Opens a folder dialog titled `title` (a default title when it is missing or blank), starting in the "
     "Downloads folder.",
     "The chosen folder."},
    {"download_url_to_save_dialog",
     "Asks where to save with a save dialog (`dialogTitle`, `defaultFilename`), then downloads `url` there; "
     "without a `url` it downloads the browser extension's ZIP.",
     "The saved file's path."},
    {"save_scene_images_bulk",
     "Saves each scene image into the project folder `projectFolder` under `baseDir`, from an http(s) address "
     "or a local file.",
     "The number of files saved."},
    {"save_scene_videos_bulk",
     "Downloads each scene video over http(s) into the project folder `projectFolder` under `baseDir`.",
     "The number of files saved."},
    {"save_scene_audios_bulk",
     "Downloads each scene audio over http(s) into the project folder `projectFolder` under `baseDir`.",
     "The number of files saved."},
    {"select_clip_edit_video_file", "Opens a file dialog for a video or audio file to edit.", "The chosen path."},
    {"select_shopping_shorts_video_file", "Opens a file dialog for a product video.", "The chosen path."},
    {"select_longform_clip_edit_asset_image_file", "Opens a file dialog for an image of a long-form clip edit.",
     "The chosen path."},
    {"select_local_scene_image_file", "Opens a file dialog for a scene image.", "The chosen path."},
    {"prepare_shopping_video_for_gemini",
     "Encodes a size-bounded analysis proxy of the video at `path` with ffmpeg, `targetHeight` lines high and at "
     "most `maxBytes` large.",
     "`path` is the proxy; `duration_seconds` is null when the probe gave no duration.",
     answer_of<shopping::PreparedShoppingVideo>("PreparedShoppingVideo")},
    {"analyze_shopping_video_file_for_gemini",
     "Prepares the analysis proxy as `prepare_shopping_video_for_gemini` does and uploads it with the job's fields "
     "to the web application's video-analysis service.",
     "The service's JSON answer.", answer_of<Json>()},
    {"read_shopping_downloaded_video_file_for_gemini",
     fmt::format("Reads a downloaded video of a known video type, at most {} MiB, as base64.",
                 shopping::kMaxVideoReadBytes / (1024 * 1024)),
     "The file's bytes as base64, its type and name, and `size`, the bytes read.",
     {nullptr, "ShoppingVideoFilePayload", "{ base64: string; mime_type: string; file_name: string; size: number }"}},
    {"shopping_local_video_file_exists", "Whether the trimmed `path` names an existing file."},
    {"shopping_blur_video_subtitle_area",
     "Blurs a band of the video at `path` with the renderer sidecar: the rectangle `x`, `y`, `width`, `height`, "
     "with the strength `blur` and `power`.",
     "The JSON object the sidecar printed, with its `output_path` naming the blurred video as published beside the "
     "video at `path`."},
    {"read_clip_edit_video_file_for_stt",
     "The audio of a media file for speech-to-text: a video's audio extracted as MP3 with ffmpeg, any other file "
     "as it is; at most 26,214,400 bytes.",
     "The bytes as base64."},
    {"probe_clip_edit_video_fps", "The frame rate of the video at `path`, from ffprobe.", "Frames per second."},
    {"render_ai_longform_subtitle_preview",
     "Renders a subtitle preview of `text` in the persistent preview worker, starting the worker when none runs; "
     "previews run one at a time.",
     "The preview image: a PNG as base64."},
    {"create_clip_edit_preview_video", "Has the renderer prepare a preview of the kept `segments` of the video.",
     "The JSON text the renderer printed, as a string."},
    {"create_clip_edit_source_proxy_video_file",
     "A light proxy of the video for editing (H.264/AAC, 30 fps, `targetHeight` lines), encoded with ffmpeg unless "
     "the cache holds one.",
     "The proxy's path; `convertFileSrc` makes it readable for the page."},
    {"create_clip_edit_preview_video_file",
     "Has the renderer write a preview file of the kept `segments` into the program's working folder, from the "
     "source's proxy when `proxy` is true.",
     "A JSON text, as a string: the renderer's, or `{\"output_path\": …, \"segments\": []}` when it printed "
     "nothing."},
    {"refine_clip_edit_timestamps", "Has the renderer refine the boundaries of the kept `segments`.",
     "The JSON text the renderer printed, with the refined ranges, as a string."},
    {"export_clip_edit_video",
     "Asks for a folder, then has the renderer write `clip_edit_export.mp4` of the kept `segments` into it.",
     "The saved file's path."},
    {"export_cached_clip_edit_video",
     "Asks for a folder and copies the preview file `previewPath` there as `clip_edit_export.mp4`.",
     "The saved file's path."},
};

// Each entry is an event name, the address of its payload shape and its description. This order is
// the order of the Events section and of the Events interface. Payloads are met as written to the
// page, so a record that also serves as a command's key would be refused. The three file-drop
// events share one shape, so that record is listed once.
const std::vector<EventNote> events{
    {render::kProgressEventName, &shell::shape_of<render::ProgressEvent>(),
     "The progress of the render job that `start_rendering` started: `type` is \"progress\", \"status\" or "
     "\"error\"; `value` is the progress figure (100 when the job is done, 0 when it failed); `message` is a text "
     "or null."},
    {shell::kFileDropHover, &shell::shape_of<shell::FileDropPayload>(),
     "Local files are held over the window; sent again at each move."},
    {shell::kFileDrop, &shell::shape_of<shell::FileDropPayload>(), "Local files were dropped on the window."},
    {shell::kFileDropCancelled, &shell::shape_of<shell::FileDropPayload>(),
     "Local files were taken away from the window without a drop."},
};

// Shows a byte count in MiB when it divides evenly, else in bytes: 8388608 gives "8 MiB", 1000000
// gives "1000000 bytes".
std::string mib(std::uint64_t bytes) {
  // 1024 * 1024 is an int and is promoted to std::uint64_t for the remainder and the division, so
  // large counts do not overflow here.
  return bytes % (1024 * 1024) == 0 ? fmt::format("{} MiB", bytes / (1024 * 1024)) : fmt::format("{} bytes", bytes);
}

// The default a blur key falls back to, printed as the KeyNote's default.
std::string blur(shopping::BlurSetting setting) { return fmt::format("{}", setting.fallback); }
// The lower-bound wording placed after the default, e.g. "; default 10; a smaller value counts as
// 0" in commands.md.
std::string blur_lowest(shopping::BlurSetting setting) {
  return fmt::format("a smaller value counts as {}", setting.lowest);
}

// Shared by the command and the ShoppingGeminiAnalyzeUploadArgs record, so both document the same
// height default and clamp wording.
const std::string kShoppingHeight = fmt::format("{}", shopping::kHighestHeight);
const std::string kShoppingHeightKept = fmt::format("kept within {} to {}, rounded down to an even number",
                                                    shopping::kLowestHeight, shopping::kHighestHeight);

// Each entry is owner, key, default and optionally the extra words after it; the owner is a
// command name or a record name ("YoutubeChannelArgs", "ShoppingGeminiAnalyzeUploadArgs").
// attach_notes() refuses an owner that is neither, a key that is required rather than
// missing-or-null or defaulted, and a second note for the same owner and key. The order here does
// not matter, as notes are looked up by owner and key.
const std::vector<KeyNote> keys{
    {"social_search", "maxResults", fmt::format("{}", acquire::kSocialSearchDefaultResults),
     fmt::format("0 counts as 1; at most {} for xiaohongshu, tiktok and douyin, {} for the others",
                 acquire::kSocialSearchDeepResultsCap, acquire::kSocialSearchResultsCap)},
    {"social_search", "download", "false", fmt::format("heeded for `{}` only", acquire::kSocialSearchDownloadPlatform)},
    {"youtube_search", "maxResults", fmt::format("{}", acquire::kYoutubeSearchDefaultResults)},
    {"YoutubeChannelArgs", "max_results", fmt::format("{}", acquire::kYoutubeChannelDefaultResults)},
    {"select_output_directory", "title", "a title of the program's own (also for a blank one)"},
    {"download_url_to_save_dialog", "url", "the address of the browser extension's ZIP"},
    {"prepare_shopping_video_for_gemini", "targetHeight", kShoppingHeight, kShoppingHeightKept},
    {"prepare_shopping_video_for_gemini", "maxBytes", mib(shopping::kDefaultMaxBytes)},
    {"ShoppingGeminiAnalyzeUploadArgs", "targetHeight", kShoppingHeight, kShoppingHeightKept},
    {"ShoppingGeminiAnalyzeUploadArgs", "maxBytes", mib(shopping::kDefaultMaxBytes)},
    {"shopping_blur_video_subtitle_area", "x", blur(shopping::kBlurX), blur_lowest(shopping::kBlurX)},
    {"shopping_blur_video_subtitle_area", "y", blur(shopping::kBlurY), blur_lowest(shopping::kBlurY)},
    {"shopping_blur_video_subtitle_area", "width", blur(shopping::kBlurWidth), blur_lowest(shopping::kBlurWidth)},
    {"shopping_blur_video_subtitle_area", "height", blur(shopping::kBlurHeight), blur_lowest(shopping::kBlurHeight)},
    {"shopping_blur_video_subtitle_area", "blur", blur(shopping::kBlurStrength), blur_lowest(shopping::kBlurStrength)},
    {"shopping_blur_video_subtitle_area", "power", blur(shopping::kBlurPower),
     fmt::format("kept within {} to {}", shopping::kBlurPower.lowest, shopping::kBlurHighestPower)},
    {"create_clip_edit_source_proxy_video_file", "targetHeight",
     fmt::format("{}", clip_edit::kSourceProxyDefaultHeight),
     fmt::format("kept within {} to {}", clip_edit::kSourceProxyMinHeight, clip_edit::kSourceProxyMaxHeight)},
    {"create_clip_edit_preview_video_file", "proxy", "false"},
};

// Texts shared by several commands; a slot `{…}` stands for a value that varies.
const std::string kNoPath = "경로가 비어 있습니다.";
// The `{path}` slot is literal text, not a fmt field; a failure list with any '{' makes
// commands.md add the remark that a `{…}` stands for a value that varies.
const std::string kNoFile = "파일을 찾을 수 없습니다: {path}";
const std::string kNoVideoPath = "영상 파일 경로가 비어 있습니다.";
const std::string kNoVideo = "영상 파일을 찾을 수 없습니다: {path}";
const std::string kNotAVideoFile = "영상 파일이 아닙니다: {path}";
const std::string kEmptyVideo = "영상 파일이 비어 있습니다.";
const std::string kNothingKept = "유지할 구간이 없습니다.";
const std::string kNoFolder = "폴더를 선택하지 않았습니다.";
// Listed as the only fixed failure text of the sidecar and script commands below.
const std::string kUnknown = "Unknown error";
// The proxy's failures, reused whole by the analysis command, which also prepares the proxy.
const std::vector<std::string> kProxyFailures{kNoVideoPath,
                                              kNoVideo,
                                              kNotAVideoFile,
                                              kEmptyVideo,
                                              "분석용 영상 파일이 비어 있습니다.",
                                              "분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 {megabytes}MB."};

// Rendered as "Cancelled dialog: answers null." in commands.md and in the command's TypeScript doc
// comment; longer texts append to it.
const std::string kPicked = "answers null";

// Each entry is a command and what a cancelled dialog does; the command must be in the catalogue.
// A second entry for one command silently replaces the first.
const std::vector<DialogNote> dialogs{
    {"select_youtube_cookie_file", kPicked},
    {"select_output_directory", kPicked},
    {"download_url_to_save_dialog", kPicked + "; nothing is downloaded"},
    {"select_clip_edit_video_file", kPicked},
    {"select_shopping_shorts_video_file", kPicked},
    {"select_longform_clip_edit_asset_image_file", kPicked},
    {"select_local_scene_image_file", kPicked},
    {"export_clip_edit_video", "rejects with `" + kNoFolder + "`; nothing is rendered"},
    {"export_cached_clip_edit_video", "rejects with `" + kNoFolder + "`; nothing is copied"},
};

// Appends more to texts in order and returns the result; texts arrives by value, so the caller's
// vector is left as it was.
std::vector<std::string> plus(std::vector<std::string> texts, const std::vector<std::string>& more) {
  texts.insert(texts.end(), more.begin(), more.end());
  return texts;
}

// Each entry is a command and its fixed failure texts, listed in commands.md in this order as code
// spans. The command must be in the catalogue, and a second entry replaces the first rather than
// being refused.
const std::vector<FailureNote> failures{
    {"set_flow_bridge_output_dir",
     {"선택한 Flow 이미지 저장 폴더가 존재하지 않습니다.", std::string(bridge::FLOW_OUTPUT_DIR_NOT_FOLDER)}},
    {"set_shopping_shorts_download_dir",
     {"선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다.", "쇼핑쇼츠 다운로드 경로는 폴더여야 합니다."}},
    {"generate_shopping_tts_playback_audio",
     {"TTS 오디오 URL이 비어 있습니다.", "TTS 배속 오디오를 저장할 폴더가 없습니다.",
      "TTS 원본 오디오 파일을 찾을 수 없습니다: {path}", "TTS 배속 오디오 파일이 생성되지 않았습니다."}},
    {"youtube_analyze", {kUnknown}},
    // A download is believed only where it was to be made: the reason names the path and what is wrong.
    {"youtube_download", {kUnknown, "다운로드한 영상 파일 확인 실패: {reason}"}},
    {"youtube_search", {kUnknown}},
    {"youtube_channel", {kUnknown}},
    {"youtube_channel_avg_views", {kUnknown}},
    {"save_scene_images_bulk",
     {"저장 경로가 비어 있습니다.", "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.",
      "저장할 이미지가 없습니다."}},
    {"save_scene_videos_bulk",
     {"저장 경로가 비어 있습니다.", "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.",
      "저장할 영상이 없습니다."}},
    {"save_scene_audios_bulk",
     {"저장 경로가 비어 있습니다.", "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.",
      "저장할 오디오가 없습니다."}},
    {"prepare_shopping_video_for_gemini", kProxyFailures},
    // The service's own message, when it gives one, takes the place of the fixed one before the status.
    {"analyze_shopping_video_file_for_gemini",
     plus(plus({"영상 분석 API URL을 확인할 수 없습니다.", "로그인이 필요합니다.", "작업 ID가 비어 있습니다."},
               kProxyFailures),
          {"영상 분석 실패 ({status})"})},
    {"read_shopping_downloaded_video_file_for_gemini",
     {kNoVideoPath, kNoVideo, kNotAVideoFile, "MP4, WebM, MOV, MKV 영상만 분석할 수 있습니다.", kEmptyVideo,
      "영상 파일은 200MB 이하여야 합니다. 현재 {megabytes}MB."}},
    // Where the video can be given the renderer under no name of the user's, the reason follows.
    {"shopping_blur_video_subtitle_area",
     {kNoVideoPath, kNoVideo, kNotAVideoFile, "자막 제거에 실패했습니다.", "자막 제거에 실패했습니다. {reason}"}},
    {"read_clip_edit_video_file_for_stt", {kNoPath, kNoFile, "오디오 추출 실패"}},
    {"probe_clip_edit_video_fps",
     {kNoPath, kNoFile, "ffprobe 프레임레이트 감지 실패", "영상 프레임레이트를 감지하지 못했습니다."}},
    {"render_ai_longform_subtitle_preview", {"롱폼 자막 미리보기 PNG 형식이 올바르지 않습니다."}},
    {"create_clip_edit_preview_video", {kNoPath, kNoFile, kNothingKept, "미리보기 영상 출력이 비어 있습니다."}},
    // ffmpeg's last complaint names the file as the page named it.
    {"create_clip_edit_source_proxy_video_file", {kNoPath, kNoFile, "프록시 미리보기 생성 실패: {path}: {reason}"}},
    // The renderer's answer is believed only for the file it was told to write.
    {"create_clip_edit_preview_video_file",
     {kNoPath, kNoFile, kNothingKept, "실제 컷 미리보기 생성 실패", "실제 컷 미리보기 생성 실패: {reason}"}},
    {"refine_clip_edit_timestamps",
     {kNoPath, kNoFile, "보정할 구간이 없습니다.", "타임스탬프 보정 출력이 비어 있습니다."}},
    {"export_clip_edit_video", {kNoPath, kNoFile, kNothingKept, kNoFolder, "영상 저장에 실패했습니다."}},
    {"export_cached_clip_edit_video",
     {"프리뷰 파일 경로가 비어 있습니다.", "프리뷰 파일을 찾을 수 없습니다: {path}", kNoFolder}},
};

// The lookup's own words (proc::resolve_sidecar) after each command's words of its own.
std::string not_in_folder(std::string_view sidecar) {
  // {0} inserts the sidecar name twice and {{folder}} prints a literal `{folder}`, the slot the
  // reference explains: "ffmpeg" gives "sidecar ffmpeg not found: {folder}/ffmpeg does not exist".
  return fmt::format("sidecar {0} not found: {{folder}}/{0} does not exist", sidecar);
}
// Joins a command's own words to the lookup text with ": ", e.g. "X: sidecar ffmpeg not found:
// {folder}/ffmpeg does not exist".
std::string after_lookup(std::string_view words, std::string_view sidecar) {
  return fmt::format("{}: {}", words, not_in_folder(sidecar));
}
// Builds a script's not-found text; {{folder}} again stays literal, so "youtube_search" ends with
// "resource_dir={folder}/resources".
std::string script_missing(std::string_view script) {
  return fmt::format(
      "{}.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources. "
      "resource_dir={{folder}}/resources",
      script);
}

// Built once, ahead of the missing table, for the many renderer commands that reject with the same
// text.
const std::string kNoRenderer = after_lookup("media_bridge 사이드카를 찾을 수 없습니다", "media_bridge");
const std::string kNoVideoTool = after_lookup("youtube_analyze sidecar를 찾을 수 없습니다", "youtube_analyze");
const std::string kNoShoppingFfmpeg = after_lookup("ffmpeg sidecar not found", "ffmpeg");

// Each entry is a command, the program named in "When `…` is missing" and the exact rejection
// text. The command must be in the catalogue, and a second entry for the same command is refused.
// Not every command that runs a sidecar has an entry; only these get the line in commands.md.
const std::vector<MissingNote> missing{
    {"start_rendering", "media_bridge",
     fmt::format("Failed to create sidecar command: {}. exe와 같은 디렉토리에 media_bridge-<target>.exe 파일이 "
                 "있는지 확인하세요.",
                 not_in_folder("media_bridge"))},
    {"generate_shopping_tts_playback_audio", "ffmpeg", after_lookup("ffmpeg sidecar를 찾을 수 없습니다", "ffmpeg")},
    {"youtube_analyze", "youtube_analyze", kNoVideoTool},
    {"youtube_download", "youtube_analyze", kNoVideoTool},
    {"social_search", "media_bridge", after_lookup("media_bridge sidecar를 찾을 수 없습니다", "media_bridge")},
    {"youtube_search", "youtube_search.py", script_missing("youtube_search")},
    {"youtube_channel", "youtube_channel.py", script_missing("youtube_channel")},
    {"youtube_channel_avg_views", "youtube_channel_avg_views.py", "youtube_channel_avg_views script not found"},
    {"prepare_shopping_video_for_gemini", "ffmpeg", kNoShoppingFfmpeg},
    {"analyze_shopping_video_file_for_gemini", "ffmpeg", kNoShoppingFfmpeg},
    {"shopping_blur_video_subtitle_area", "media_bridge", kNoRenderer},
    {"read_clip_edit_video_file_for_stt", "ffmpeg", after_lookup("ffmpeg를 찾을 수 없습니다", "ffmpeg")},
    {"probe_clip_edit_video_fps", "ffprobe", after_lookup("ffprobe를 찾을 수 없습니다", "ffprobe")},
    {"render_ai_longform_subtitle_preview", "media_bridge", kNoRenderer},
    {"create_clip_edit_preview_video", "media_bridge", kNoRenderer},
    {"create_clip_edit_source_proxy_video_file", "ffmpeg",
     after_lookup("ffmpeg 사이드카를 찾을 수 없습니다", "ffmpeg")},
    {"create_clip_edit_preview_video_file", "media_bridge", kNoRenderer},
    {"refine_clip_edit_timestamps", "media_bridge", kNoRenderer},
    {"export_clip_edit_video", "media_bridge", kNoRenderer},
};

}  // namespace

// Each accessor is a view over a table above. The tables live for the whole run and are never
// resized, so the note pointers that main.cpp's Reference keeps stay valid.
std::span<const CommandNote> command_notes() { return commands; }
std::span<const EventNote> event_notes() { return events; }
std::span<const KeyNote> key_notes() { return keys; }
std::span<const DialogNote> dialog_notes() { return dialogs; }
std::span<const FailureNote> failure_notes() { return failures; }
std::span<const MissingNote> missing_notes() { return missing; }

}  // namespace corvane::docs
