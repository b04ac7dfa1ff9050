/*
 * Finds the programs a child is started from: a bare name searched through PATH's absolute
 * folders, sidecars looked up in one folder, and the running executable's own path. The sidecar
 * folder is the executable's parent unless set_sidecar_dir stored an override, which lives in a
 * mutex-guarded static shared by sidecar_dir and set_sidecar_dir.
 */
#include "proc/lookup.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/regular_files.hpp"

namespace corvane::proc {
namespace {

// Function-local statics, so the lock and the override exist before their first use, whatever the
// order of static initialisation.
std::mutex& sidecar_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& sidecar_override() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

}  // namespace

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos || text::has_nul(name)) return std::nullopt;
  for (;;) {
    const auto colon = search_path.find(':');
    // With no colon left, substr takes the whole rest; for "/usr/bin::bin" the folders are
    // "/usr/bin", "" and "bin", and only the first is searched.
    const std::filesystem::path dir(std::string(search_path.substr(0, colon)));
    if (dir.is_absolute()) {
      auto candidate = dir / std::string(name);
      if (platform::is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* search = std::getenv("PATH");
  return find_in_path(name, search ? search : "");
}

std::filesystem::path sidecar_dir() {
  {
    std::lock_guard lock(sidecar_mutex());
    if (sidecar_override()) return *sidecar_override();
  }
  auto exe = own_executable();
  return exe ? exe->parent_path() : std::filesystem::path();
}

void set_sidecar_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(sidecar_mutex());
  sidecar_override() = std::move(dir);
}

Result<std::filesystem::path> resolve_sidecar(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || text::has_nul(name) || name == "." || name == "..") {
    return fail(fmt::format("invalid sidecar name: {}", name));
  }
  auto dir = sidecar_dir();
  if (dir.empty()) return fail(fmt::format("sidecar {} not found: the program's own folder is unknown", name));
  auto path = dir / std::string(name);
  std::error_code ec;
  // The error_code form keeps a failed check from throwing; the path is then reported as not
  // existing.
  if (!std::filesystem::exists(path, ec)) {
    return fail(fmt::format("sidecar {} not found: {} does not exist", name, path.string()));
  }
  if (!platform::is_executable_file(path)) {
    return fail(fmt::format("sidecar {} not found: {} is not an executable file", name, path.string()));
  }
  return path;
}

Result<std::filesystem::path> own_executable() { return platform::current_executable(); }

}  // namespace corvane::proc
