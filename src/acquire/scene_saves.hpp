// The bulk scene saves: a project's scene images, audios or videos, each saved under its scene file name
// in one project folder. Items are taken strictly in list order, one at a time, and the first that fails
// ends the call with its message: the items after it are never requested, and the files saved before it
// stay. Every body, image or not, streams into a staged file in the project folder that replaces the
// scene file only once it is whole, so a failed item never leaves a partial file or spoils an earlier
// one, and no body is ever held whole in memory. The staged files of a run of items reach the disk
// together before they are put in place in list order.
#pragma once

#include <chrono>
#include <cstdint>

#include "acquire/commands.hpp"
#include "core/result.hpp"

namespace corvane::acquire {

// Per request, for the connection, the answer and the whole body together.
inline constexpr std::chrono::milliseconds kImageSaveTimeout{90'000};
inline constexpr std::chrono::milliseconds kAudioSaveTimeout{300'000};
inline constexpr std::chrono::milliseconds kVideoSaveTimeout{600'000};

// The commands. Each answers the number of files saved. Images come over http(s) or from a local file
// (a file URL or a plain path; it must be a regular file); audios and videos come only over http(s),
// and items with any other URL are skipped.
Result<std::uint32_t> save_scene_images_bulk(const SaveSceneImagesArgs& args);
Result<std::uint32_t> save_scene_audios_bulk(const SaveSceneAudiosArgs& args);
Result<std::uint32_t> save_scene_videos_bulk(const SaveSceneVideosArgs& args);

// The same with the per-request time-out given.
Result<std::uint32_t> save_scene_images(const SaveSceneImagesArgs& args, std::chrono::milliseconds timeout);
Result<std::uint32_t> save_scene_audios(const SaveSceneAudiosArgs& args, std::chrono::milliseconds timeout);
Result<std::uint32_t> save_scene_videos(const SaveSceneVideosArgs& args, std::chrono::milliseconds timeout);

}  // namespace corvane::acquire
