#include "notes.hpp"

#include <vector>

#include "bridge/state.hpp"
#include "render/jobs.hpp"
#include "shell/drop_events.hpp"
#include "shopping/commands.hpp"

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
    {"select_youtube_cookie_file", "Opens a file dialog for the video site's cookie file.",
     "The chosen path, or null when the dialog was cancelled."},
    {"social_search",
     "Searches `platform` for `query` with the renderer sidecar, downloading the results into `outputDir` when "
     "`download` is true.",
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
     "The chosen folder, or null when the dialog was cancelled."},
    {"download_url_to_save_dialog",
     "Asks where to save with a save dialog (`dialogTitle`, `defaultFilename`), then downloads `url` there; "
     "without a `url` it downloads the browser extension's ZIP.",
     "The saved file's path, or null when the dialog was cancelled."},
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
    {"select_clip_edit_video_file", "Opens a file dialog for a video or audio file to edit.",
     "The chosen path, or null when the dialog was cancelled."},
    {"select_shopping_shorts_video_file", "Opens a file dialog for a product video.",
     "The chosen path, or null when the dialog was cancelled."},
    {"select_longform_clip_edit_asset_image_file", "Opens a file dialog for an image of a long-form clip edit.",
     "The chosen path, or null when the dialog was cancelled."},
    {"select_local_scene_image_file", "Opens a file dialog for a scene image.",
     "The chosen path, or null when the dialog was cancelled."},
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
     "Reads a downloaded video of a known video type, at most 200 MB, as base64.",
     "The file's bytes as base64, its type and name, and `size`, the bytes read.",
     {nullptr, "ShoppingVideoFilePayload", "{ base64: string; mime_type: string; file_name: string; size: number }"}},
    {"shopping_local_video_file_exists", "Whether the trimmed `path` names an existing file."},
    {"shopping_blur_video_subtitle_area",
     "Blurs a band of the video at `path` with the renderer sidecar: the rectangle `x`, `y`, `width`, `height`, "
     "with the strength `blur` and `power`.",
     "The JSON object the sidecar printed."},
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
     "A light proxy of the video for editing (H.264/AAC, 30 fps, `targetHeight` lines: 480 by default, 240 to "
     "1080), encoded with ffmpeg unless the cache holds one.",
     "The proxy's path; `convertFileSrc` makes it readable for the page."},
    {"create_clip_edit_preview_video_file",
     "Has the renderer write a preview file of the kept `segments` into the program's working folder, from the "
     "source's proxy when `proxy` is true.",
     "A JSON text, as a string: the renderer's, or `{\"output_path\": …, \"segments\": []}` when it printed "
     "nothing."},
    {"refine_clip_edit_timestamps", "Has the renderer refine the boundaries of the kept `segments`.",
     "The JSON text the renderer printed, with the refined ranges, as a string."},
    {"export_clip_edit_video",
     "Asks for a folder, then has the renderer write `clip_edit_export.mp4` of the kept `segments` into it; a "
     "cancelled dialog rejects the call.",
     "The saved file's path."},
    {"export_cached_clip_edit_video",
     "Asks for a folder and copies the preview file `previewPath` there as `clip_edit_export.mp4`; a cancelled "
     "dialog rejects the call.",
     "The saved file's path."},
};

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

}  // namespace

std::span<const CommandNote> command_notes() { return commands; }
std::span<const EventNote> event_notes() { return events; }

}  // namespace corvane::docs
