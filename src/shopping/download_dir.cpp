/*
 * Remembers the shopping-shorts download folder the user chose, as one settings file inside the
 * given settings folder. store_download_dir checks the path is a folder before it creates the
 * settings folder and writes the trimmed text. stored_download_dir reads it back and hands it out
 * only while it still walks to a folder. The two command functions pass in the program's own
 * settings folder.
 */
#include "shopping/download_dir.hpp"

#include <fmt/format.h>

#include <system_error>

#include "config/settings.hpp"
#include "core/text.hpp"
#include "platform/private_files.hpp"
#include "platform/walked_paths.hpp"
#include "shopping/commands.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;

std::optional<std::string> stored_download_dir(const fs::path& settings_dir) {
  auto stored = config::read_setting_file(settings_dir / kDownloadDirFile);
  // A folder another user's link leads to is none of the user's choosing: it reads as gone.
  if (!stored || !platform::walks_to(*stored, fs::file_type::directory)) return std::nullopt;
  return stored;
}

Result<std::optional<std::string>> store_download_dir(const fs::path& settings_dir, std::string_view path) {
  const std::string trimmed(text::trim(path));
  // Blank input succeeds with no folder, and the settings file is neither written nor cleared.
  if (trimmed.empty()) return std::optional<std::string>();
  if (auto checked = platform::check_walked_path(trimmed, fs::file_type::directory,
                                                 "선택한 쇼핑쇼츠 다운로드 폴더가 존재하지 않습니다.",
                                                 "쇼핑쇼츠 다운로드 경로는 폴더여야 합니다.");
      !checked) {
    return std::move(checked).error();
  }
  // The folder must be checked before anything is created, so a refused path leaves no settings
  // folder behind.
  if (auto made = platform::make_private_dirs(settings_dir); !made) {
    return fail(fmt::format("설정 폴더 생성 실패: {}", made.error().message));
  }
  if (auto written = config::write_setting_file(settings_dir / kDownloadDirFile, trimmed); !written) {
    return fail(fmt::format("쇼핑쇼츠 다운로드 폴더 저장 실패: {}", written.error().message));
  }
  return std::optional<std::string>(trimmed);
}

Result<std::optional<std::string>> get_shopping_shorts_download_dir() {
  return stored_download_dir(config::app_settings_dir());
}

Result<std::optional<std::string>> set_shopping_shorts_download_dir(const VideoPathArgs& args) {
  return store_download_dir(config::app_settings_dir(), args.path);
}

}  // namespace corvane::shopping
