/*
 * Lists the program's own folders and refuses page-named files inside them. open_page_file opens
 * the file first and then checks the opened file's resolved location against own_folders, which is
 * recomputed at each call.
 */
#include "config/own_folders.hpp"

#include <string>
#include <system_error>

#include "config/settings.hpp"
#include "platform/paths.hpp"

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

// weakly_canonical resolves links for the part that exists. If it reports an error, the lexically
// normalized path is used instead, so the folder is still listed.
fs::path resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : out;
}

}  // namespace

fs::path web_data_dir() { return platform::xdg_dir_or("XDG_DATA_HOME", ".local/share") / std::string(APP_IDENTIFIER); }

fs::path web_cache_dir() { return platform::xdg_dir_or("XDG_CACHE_HOME", ".cache") / std::string(APP_IDENTIFIER); }

std::vector<fs::path> own_folders() {
  return {resolved(app_settings_dir()), resolved(web_data_dir()), resolved(web_cache_dir())};
}

bool in_own_folder(const fs::path& location, const std::vector<fs::path>& folders) {
  // An empty location cannot be placed, so it counts as inside and the file is refused.
  if (location.empty()) return true;
  for (const fs::path& folder : folders) {
    if (platform::lies_within(location, folder)) return true;
  }
  return false;
}

Result<platform::OpenedFile> open_page_file(const fs::path& file) {
  auto opened = platform::open_walked_file(file);
  if (!opened) return opened;
  if (in_own_folder(opened->location, own_folders())) {
    return fail(std::make_error_code(std::errc::permission_denied).message());
  }
  return opened;
}

}  // namespace corvane::config
