#include "acquire/python_scripts.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <set>
#include <system_error>

#include "config/build_config.hpp"
#include "core/text.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;

// Deeper than any resource layout; stops a walk through links that no visited set can recognise.
constexpr int kMaxSearchDepth = 16;

// The folder above, when there is one ("X/A/B/" and "X/A/B" both give "X/A").
std::optional<fs::path> parent_of(fs::path path) {
  if (!path.has_relative_path()) return std::nullopt;
  if (!path.has_filename()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

std::optional<fs::path> dev_candidate(std::string_view file) {
  const char* value = std::getenv(std::string(kDevSourceDirVariable).c_str());
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  auto up = parent_of(value);
  if (!up) return std::nullopt;
  auto up2 = parent_of(*up);
  if (!up2) return std::nullopt;
  return *up2 / "renderer" / "youtube_analysis" / std::string(file);
}

std::optional<fs::path> search(const fs::path& dir, std::string_view name, int depth, std::set<fs::path>& visited) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec || !visited.insert(real).second) return std::nullopt;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path path = it->path();
    std::error_code status_ec;
    const fs::file_status status = fs::status(path, status_ec);
    if (!status_ec && fs::is_directory(status)) {
      if (depth < kMaxSearchDepth) {
        if (auto hit = search(path, name, depth + 1, visited)) return hit;
      }
    } else if (!status_ec && fs::is_regular_file(status) && path.filename().native() == name) {
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace

ScriptPlaces script_places(const shell::AppHandle& app) {
  ScriptPlaces places;
  if (!app.resource_dir.empty()) places.resource_dir = app.resource_dir / "resources";
  places.dev_build = config::build_config().dev_build;
  return places;
}

bool is_script_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

std::optional<fs::path> locate_youtube_script(const ScriptPlaces& places, std::string_view script_name) {
  const std::string file = fmt::format("{}.py", script_name);
  std::optional<fs::path> dev;
  if (places.dev_build) dev = dev_candidate(file);
  if (dev && is_script_file(*dev)) return dev;

  if (places.resource_dir) {
    const fs::path& r = *places.resource_dir;
    const fs::path fixed[] = {
        r / "_up_" / "_up_" / "renderer" / "youtube_analysis" / file,
        r / "renderer" / "youtube_analysis" / file,
        r / "youtube_analysis" / file,
        r / file,
        r / "resources" / "renderer" / "youtube_analysis" / file,
    };
    for (const fs::path& candidate : fixed) {
      if (is_script_file(candidate)) return candidate;
    }
    if (auto found = find_file_recursive(r, file)) return found;
  }
  return dev;
}

std::optional<fs::path> find_file_recursive(const fs::path& dir, std::string_view name) {
  std::set<fs::path> visited;
  return search(dir, name, 0, visited);
}

std::string script_not_found_message(std::string_view script_name, const ScriptPlaces& places) {
  std::string message =
      fmt::format("{}.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources.", script_name);
  if (places.resource_dir) message += fmt::format(" resource_dir={}", text::lossy_utf8(places.resource_dir->string()));
  return message;
}

}  // namespace corvane::acquire
