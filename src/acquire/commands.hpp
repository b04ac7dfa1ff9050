// The content search and download commands' page arguments and records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/fields.hpp"
#include "shell/command.hpp"

namespace corvane::acquire {

using json::field;
using shell::key;

// Each keys tuple binds a page key to the member it fills. The page must send the key text, not
// the member name, so editing a key string changes what the page has to send.
struct YoutubeAnalyzeArgs {
  std::string url;
  static constexpr auto keys = std::tuple{key("url", &YoutubeAnalyzeArgs::url)};
};

struct YoutubeDownloadArgs {
  std::string url;
  // output_dir, cookie_file and file_name may hold no value, while url always holds a string,
  // which can be empty.
  std::optional<std::string> output_dir;
  std::optional<std::string> cookie_file;
  std::optional<std::string> file_name;
  static constexpr auto keys = std::tuple{
      key("url", &YoutubeDownloadArgs::url), key("outputDir", &YoutubeDownloadArgs::output_dir),
      key("cookieFile", &YoutubeDownloadArgs::cookie_file), key("fileName", &YoutubeDownloadArgs::file_name)};
};

struct SocialSearchArgs {
  std::string platform;
  std::string query;
  // max_results is unsigned 32-bit, so it can hold 0 to 4294967295 but never a negative count.
  std::optional<std::uint32_t> max_results;
  std::optional<std::string> mode;
  std::optional<bool> download;
  std::optional<std::string> output_dir;
  using A = SocialSearchArgs;
  static constexpr auto keys =
      std::tuple{key("platform", &A::platform), key("query", &A::query),       key("maxResults", &A::max_results),
                 key("mode", &A::mode),         key("download", &A::download), key("outputDir", &A::output_dir)};
};

struct YoutubeSearchArgs {
  std::string keyword;
  std::optional<std::uint32_t> max_results;
  static constexpr auto keys =
      std::tuple{key("keyword", &YoutubeSearchArgs::keyword), key("maxResults", &YoutubeSearchArgs::max_results)};
};

// Either key form of each field, but not both; the array form holds both values.
struct YoutubeChannelArgs {
  std::string channel_url;
  std::optional<std::uint32_t> max_results;

  // This record is read through fields rather than keys, and each field pairs a snake_case name
  // with a camelCase name.
  static constexpr std::string_view record_name = "YoutubeChannelArgs";
  static constexpr bool exact_array = true;
  static constexpr auto fields = std::tuple{field("channel_url", "channelUrl", &YoutubeChannelArgs::channel_url),
                                            field("max_results", "maxResults", &YoutubeChannelArgs::max_results)};
};

struct ChannelAvgViewsArgs {
  std::string channel_input;
  static constexpr auto keys = std::tuple{key("channelInput", &ChannelAvgViewsArgs::channel_input)};
};

struct DownloadUrlArgs {
  // All three members are optional, so this record can also hold a request that names no url.
  std::optional<std::string> url;
  std::optional<std::string> default_filename;
  std::optional<std::string> dialog_title;
  static constexpr auto keys =
      std::tuple{key("url", &DownloadUrlArgs::url), key("defaultFilename", &DownloadUrlArgs::default_filename),
                 key("dialogTitle", &DownloadUrlArgs::dialog_title)};
};

// The scene save records: camelCase keys only, every field required.
struct SceneImageDownloadItem {
  // scene_id defaults to 0, and scene_number keeps 0 (and any negative id) as 0, so an item with
  // such an id is saved as scene_000.
  std::int32_t scene_id = 0;
  // The url is trimmed before use. For images, a url that is not http(s) names a local file, given
  // as a path or a file URL. Audio and video items with such a url are skipped.
  std::string url;
  static constexpr std::string_view record_name = "SceneImageDownloadItem";
  static constexpr auto fields =
      std::tuple{field("sceneId", &SceneImageDownloadItem::scene_id), field("url", &SceneImageDownloadItem::url)};
};

struct SceneAudioDownloadItem {
  std::int32_t scene_id = 0;
  // file_index defaults to 0, and file_number raises that to 1, so scene 5 with an ".mp3" url is
  // saved as scene_005_001.mp3.
  std::int32_t file_index = 0;
  std::string url;
  static constexpr std::string_view record_name = "SceneAudioDownloadItem";
  static constexpr auto fields =
      std::tuple{field("sceneId", &SceneAudioDownloadItem::scene_id),
                 field("fileIndex", &SceneAudioDownloadItem::file_index), field("url", &SceneAudioDownloadItem::url)};
};

struct SceneVideoDownloadItem {
  std::int32_t scene_id = 0;
  std::string url;
  static constexpr std::string_view record_name = "SceneVideoDownloadItem";
  static constexpr auto fields =
      std::tuple{field("sceneId", &SceneVideoDownloadItem::scene_id), field("url", &SceneVideoDownloadItem::url)};
};

struct SaveSceneImagesArgs {
  // base_dir is trimmed and must not be empty. project_folder goes through project_folder_name,
  // which gives one path component, so the project folder always lies directly inside base_dir.
  std::string base_dir;
  std::string project_folder;
  // An empty list, or one from which nothing gets saved, ends in the "nothing to save" failure
  // rather than a count of 0.
  std::vector<SceneImageDownloadItem> images;
  static constexpr std::string_view record_name = "SaveSceneImagesArgs";
  static constexpr auto fields = std::tuple{field("baseDir", &SaveSceneImagesArgs::base_dir),
                                            field("projectFolder", &SaveSceneImagesArgs::project_folder),
                                            field("images", &SaveSceneImagesArgs::images)};
};

struct SaveSceneAudiosArgs {
  std::string base_dir;
  std::string project_folder;
  // Items whose url is not http(s) are skipped, so a list made only of such items also ends in
  // that failure.
  std::vector<SceneAudioDownloadItem> audios;
  static constexpr std::string_view record_name = "SaveSceneAudiosArgs";
  static constexpr auto fields = std::tuple{field("baseDir", &SaveSceneAudiosArgs::base_dir),
                                            field("projectFolder", &SaveSceneAudiosArgs::project_folder),
                                            field("audios", &SaveSceneAudiosArgs::audios)};
};

struct SaveSceneVideosArgs {
  std::string base_dir;
  std::string project_folder;
  // Video files are named by scene number alone, so two items with the same scene share one file
  // name.
  std::vector<SceneVideoDownloadItem> videos;
  static constexpr std::string_view record_name = "SaveSceneVideosArgs";
  static constexpr auto fields = std::tuple{field("baseDir", &SaveSceneVideosArgs::base_dir),
                                            field("projectFolder", &SaveSceneVideosArgs::project_folder),
                                            field("videos", &SaveSceneVideosArgs::videos)};
};

}  // namespace corvane::acquire
