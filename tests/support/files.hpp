// Files for tests: a fresh folder removed with everything in it when the test is done, and small readers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "platform/private_files.hpp"

namespace corvane::test_support {

struct TempDir {
  explicit TempDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + "-" + platform::random_hex(6))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// One JSON value per line, as the fake programs record their starts; lines that are not JSON are skipped.
inline std::vector<Json> read_json_lines(const std::filesystem::path& file) {
  std::vector<Json> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (auto value = json::parse(line)) values.push_back(std::move(*value));
  }
  return values;
}

// The whole content; empty when the file cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvane::test_support
