/*
 * Works out the user's folders from the environment: HOME, the XDG variables, and LOCALAPPDATA or
 * USERPROFILE where they are set. Each lookup falls back step by step and returns nothing rather
 * than a guess. A download folder is taken from the config folder's user-dirs.dirs, and a default
 * downloads folder is only offered when it exists and its name is valid UTF-8. lies_within
 * compares paths by whole components.
 */
#include <cstdlib>
#include <system_error>

#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The last well-formed XDG_DOWNLOAD_DIR line wins. For example, XDG_DOWNLOAD_DIR="$HOME/Downloads"
// with HOME=/home/u gives /home/u/Downloads.
std::optional<fs::path> xdg_download_dir() {
  auto home = home_dir();
  fs::path config;
  if (auto dir = xdg_dir("XDG_CONFIG_HOME")) {
    config = *dir;
  } else if (home) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  auto content = read_file_no_follow(config / "user-dirs.dirs");
  if (!content) return std::nullopt;

  std::optional<fs::path> found;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    std::string value;
    bool closed = false;
    // A backslash takes the next character as it is. A line that never closes its quote is
    // skipped.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    constexpr std::string_view home_prefix = "$HOME";
    // "$HOMEx" does not count as the prefix. A value that is neither "$HOME…" nor absolute leaves
    // the earlier finding in place.
    if (value.starts_with(home_prefix) && (value.size() == home_prefix.size() || value[home_prefix.size()] == '/')) {
      std::string relative = value.substr(home_prefix.size());
      while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
      // "$HOME/" is how the file switches the folder off.
      if (!home || relative.empty()) {
        found.reset();
        continue;
      }
      found = *home / relative;
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<std::string> existing_folder_text(const fs::path& candidate) {
  std::string text = candidate.string();
  // Callers get text, so a name that is not valid UTF-8 counts as no folder.
  if (!text::utf8_valid(text) || !is_existing_folder(candidate)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  // A set but blank or non-UTF-8 value counts as unset.
  if (!value || !text::utf8_valid(*value) || text::is_blank(*value)) return std::nullopt;
  return value;
}

void remove_env(const char* name) { ::unsetenv(name); }

std::optional<fs::path> home_dir() {
  auto home = env_value("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> xdg_dir(const char* variable) {
  auto value = env_value(variable);
  // Relative values are ignored, so a relative XDG setting falls back as if it were unset.
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

fs::path xdg_dir_or(const char* variable, const fs::path& fallback) {
  if (auto dir = xdg_dir(variable)) return *dir;
  // Without HOME the fallback is taken under the root, e.g. "/" / ".cache".
  return home_dir().value_or(fs::path("/")) / fallback;
}

fs::path private_temp_base() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("corvane-" + user_id_text());
}

fs::path settings_base_dir() {
  // The per-user temp base under the system temp folder is the last resort, so a folder is always
  // returned.
  if (auto local = env_text("LOCALAPPDATA")) return fs::path(*local);
  if (auto data = xdg_dir("XDG_DATA_HOME")) return *data;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return private_temp_base();
}

std::optional<std::string> default_downloads_dir() {
  // With USERPROFILE set, only its Downloads is tried. If that folder is missing the result is
  // empty, with no fallback to the XDG or HOME choices.
  if (auto profile = env_text("USERPROFILE")) return existing_folder_text(fs::path(*profile) / "Downloads");
  if (auto xdg = xdg_download_dir()) {
    if (auto folder = existing_folder_text(*xdg)) return folder;
  }
  if (auto home = home_dir()) return existing_folder_text(*home / "Downloads");
  return std::nullopt;
}

// A path equal to the folder counts as within. "/a/bc" is not within "/a/b", because whole
// components are compared.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace corvane::platform
