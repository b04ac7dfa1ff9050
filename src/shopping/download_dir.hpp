// The shopping-shorts download folder the user chose, kept in one settings file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shopping {

inline constexpr std::string_view kDownloadDirFile = "shopping-shorts-download-dir.txt";

// The commands with the settings folder given.
std::optional<std::string> stored_download_dir(const std::filesystem::path& settings_dir);
Result<std::optional<std::string>> store_download_dir(const std::filesystem::path& settings_dir, std::string_view path);

}  // namespace corvane::shopping
