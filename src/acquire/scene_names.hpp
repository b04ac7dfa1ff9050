// Where a project's scene media land on disk: the project folder's name, the extension taken from a
// scene medium's URL, and the scene file names. The same input always gives the same names, so a
// project saved twice lands in the same files. Pure text functions: no file system, no failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::acquire {

// One path component that is never empty, never "." or "..", never holds "/" and never begins with a
// blank, "." or "_": the trimmed name with the characters Windows forbids replaced by "_", blanks, dots
// and underscores stripped from both ends, "project" when nothing is left, then cut to 120 characters
// and to 255 bytes (the Linux limit of a name), always on a character boundary.
std::string project_folder_name(std::string_view name);

// The extension (without the dot) a scene medium is saved under, from the end of the URL's last path
// segment before any "?": lower-case "webp", "jpg" (".jpg", ".jpeg"), "gif", else "png". A "#" has no
// meaning here and nothing is percent-decoded, so "a.jpg#top" gives "png".
std::string_view image_extension_from_url(std::string_view url);
// "wav", "m4a", "aac", "ogg" (".ogg", ".oga"), "opus", "flac", else "mp3".
std::string_view audio_extension_from_url(std::string_view url);
// "webm", "mov", "m4v", else "mp4".
std::string_view video_extension_from_url(std::string_view url);

// The number a scene's files and messages carry: the id when above 0, else 0.
std::int32_t scene_number(std::int32_t scene_id);
// The number of an audio file within its scene: the index when above 1, else 1.
std::int32_t file_number(std::int32_t file_index);

// "scene_007.png": at least three digits, never cut.
std::string scene_file_name(std::int32_t scene, std::string_view extension);
// "scene_005_012.wav".
std::string scene_audio_file_name(std::int32_t scene, std::int32_t file, std::string_view extension);

}  // namespace corvane::acquire
