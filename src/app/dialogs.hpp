// The dialog routines and the five picker commands. A routine is a plain blocking call: whoever uses
// one runs it on the blocking pool (runtime::run_blocking) and turns a failed job into its own text.
// Cancel and a dialog that cannot be shown both give none; nothing is remembered between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace corvane::app {

// Folder for the clip-edit exports.
std::optional<std::string> pick_export_folder(const shell::AppHandle& app);
// Folder with the caller's title, opened at `start_folder` when given.
std::optional<std::string> pick_folder(const shell::AppHandle& app, std::string_view title,
                                       const std::optional<std::filesystem::path>& start_folder);
// Save target with the caller's title; only the last path component of `default_name` is suggested.
// The path is given as the file system names it: converting it is the caller's affair.
std::optional<std::filesystem::path> pick_save_file(const shell::AppHandle& app, std::string_view title,
                                                    std::string_view default_name);
std::optional<std::string> pick_cookie_file(const shell::AppHandle& app);
std::optional<std::string> pick_clip_edit_media_file(const shell::AppHandle& app);
std::optional<std::string> pick_scene_image_file(const shell::AppHandle& app);
std::optional<std::string> pick_shopping_video_file(const shell::AppHandle& app);
std::optional<std::string> pick_longform_asset_file(const shell::AppHandle& app);

// A path in display form: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The picker commands: no page keys; the chosen path, null (nullopt) when nothing was chosen, or the
// command's rejection text when the dialog job failed.
Result<std::optional<std::string>> select_youtube_cookie_file(const shell::AppHandle& app);
Result<std::optional<std::string>> select_clip_edit_video_file(const shell::AppHandle& app);
Result<std::optional<std::string>> select_shopping_shorts_video_file(const shell::AppHandle& app);
Result<std::optional<std::string>> select_longform_clip_edit_asset_image_file(const shell::AppHandle& app);
Result<std::optional<std::string>> select_local_scene_image_file(const shell::AppHandle& app);

}  // namespace corvane::app
