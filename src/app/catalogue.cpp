/*
 * Binds each page command name to the function that handles it, in a compile-time table of 38
 * shell::command entries, and hands that table out through command_catalogue. Each entry names its
 * handler by address, given as a template argument, and names its page command by a string. Every
 * string here is the handler's own unqualified name, so a new command needs its header included
 * above and one line added to the array. An entry's position follows the command list. The table
 * is fixed when the program is built, and nothing adds to it or changes it while the program runs.
 */
#include "app/catalogue.hpp"

#include <array>

#include "acquire/commands.hpp"
#include "acquire/output_directory.hpp"
#include "acquire/pickers.hpp"
#include "acquire/scene_saves.hpp"
#include "acquire/social_search.hpp"
#include "acquire/url_download.hpp"
#include "acquire/youtube_scripts.hpp"
#include "acquire/youtube_sidecar.hpp"
#include "bridge/commands.hpp"
#include "clip_edit/export.hpp"
#include "clip_edit/pickers.hpp"
#include "clip_edit/preview.hpp"
#include "clip_edit/probe.hpp"
#include "clip_edit/proxy.hpp"
#include "clip_edit/refine.hpp"
#include "clip_edit/stt.hpp"
#include "render/jobs.hpp"
#include "render/preview.hpp"
#include "shopping/commands.hpp"
#include "shopping/pickers.hpp"

namespace corvane::app {

namespace {

using shell::command;

// One line per command, in the order of the command list.
constexpr std::array entries{
    command<&render::start_rendering>("start_rendering"),
    command<&bridge::get_flow_bridge_config>("get_flow_bridge_config"),
    command<&bridge::set_flow_bridge_output_dir>("set_flow_bridge_output_dir"),
    command<&shopping::get_shopping_shorts_download_dir>("get_shopping_shorts_download_dir"),
    command<&shopping::set_shopping_shorts_download_dir>("set_shopping_shorts_download_dir"),
    command<&shopping::generate_shopping_tts_playback_audio>("generate_shopping_tts_playback_audio"),
    command<&render::get_rendering_status>("get_rendering_status"),
    command<&render::cancel_rendering>("cancel_rendering"),
    command<&acquire::youtube_analyze>("youtube_analyze"),
    command<&acquire::youtube_download>("youtube_download"),
    command<&acquire::select_youtube_cookie_file>("select_youtube_cookie_file"),
    command<&acquire::social_search>("social_search"),
    command<&acquire::youtube_search>("youtube_search"),
    command<&acquire::youtube_channel>("youtube_channel"),
    command<&acquire::youtube_channel_avg_views>("youtube_channel_avg_views"),
    command<&acquire::select_output_directory>("select_output_directory"),
    command<&acquire::download_url_to_save_dialog>("download_url_to_save_dialog"),
    command<&acquire::save_scene_images_bulk>("save_scene_images_bulk"),
    command<&acquire::save_scene_videos_bulk>("save_scene_videos_bulk"),
    command<&acquire::save_scene_audios_bulk>("save_scene_audios_bulk"),
    command<&clip_edit::select_clip_edit_video_file>("select_clip_edit_video_file"),
    command<&shopping::select_shopping_shorts_video_file>("select_shopping_shorts_video_file"),
    command<&clip_edit::select_longform_clip_edit_asset_image_file>("select_longform_clip_edit_asset_image_file"),
    command<&acquire::select_local_scene_image_file>("select_local_scene_image_file"),
    command<&shopping::prepare_shopping_video_for_gemini>("prepare_shopping_video_for_gemini"),
    command<&shopping::analyze_shopping_video_file_for_gemini>("analyze_shopping_video_file_for_gemini"),
    command<&shopping::read_shopping_downloaded_video_file_for_gemini>(
        "read_shopping_downloaded_video_file_for_gemini"),
    command<&shopping::shopping_local_video_file_exists>("shopping_local_video_file_exists"),
    command<&shopping::shopping_blur_video_subtitle_area>("shopping_blur_video_subtitle_area"),
    command<&clip_edit::read_clip_edit_video_file_for_stt>("read_clip_edit_video_file_for_stt"),
    command<&clip_edit::probe_clip_edit_video_fps>("probe_clip_edit_video_fps"),
    command<&render::render_ai_longform_subtitle_preview>("render_ai_longform_subtitle_preview"),
    command<&clip_edit::create_clip_edit_preview_video>("create_clip_edit_preview_video"),
    command<&clip_edit::create_clip_edit_source_proxy_video_file>("create_clip_edit_source_proxy_video_file"),
    command<&clip_edit::create_clip_edit_preview_video_file>("create_clip_edit_preview_video_file"),
    command<&clip_edit::refine_clip_edit_timestamps>("refine_clip_edit_timestamps"),
    command<&clip_edit::export_clip_edit_video>("export_clip_edit_video"),
    command<&clip_edit::export_cached_clip_edit_video>("export_cached_clip_edit_video"),
};

}  // namespace

// No work is done at call time: the constexpr array is turned into a shell::Catalogue on return.
// Every call therefore yields the same 38 entries in the same order, so callers may ask for the
// catalogue as often as they like without building anything.
shell::Catalogue command_catalogue() { return entries; }

}  // namespace corvane::app
