#include "acquire/python_scripts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>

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

// The scripts the commands run: a fixed tree is searched for all of them at once.
const std::vector<std::string>& script_files() {
  static const std::vector<std::string> files = {"youtube_search.py", "youtube_channel.py",
                                                 "youtube_channel_avg_views.py"};
  return files;
}

struct Walk {
  const std::vector<std::string>& names;
  std::vector<std::optional<fs::path>> found;
  std::size_t missing = 0;
  std::unordered_set<std::string> visited;  // folders searched, links resolved
};

// The entry's type, links followed, from what the listing already says where it can: only a link costs
// a look at the file system.
fs::file_type type_of(const fs::directory_entry& entry, bool& link) {
  std::error_code ec;
  link = entry.is_symlink(ec);
  if (ec) return fs::file_type::none;
  if (link) {
    const fs::file_status status = entry.status(ec);
    return ec ? fs::file_type::none : status.type();
  }
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (!ec && entry.is_regular_file(ec)) return fs::file_type::regular;
  return fs::file_type::none;
}

// Searches `dir`, whose path with every link resolved is `real`. False once every name is found: the
// whole walk ends there.
bool walk(Walk& w, const fs::path& dir, const std::string& real, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string& path = entry.path().native();
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    bool link = false;
    const fs::file_type type = type_of(entry, link);
    if (type == fs::file_type::directory) {
      if (depth >= kMaxSearchDepth) continue;
      // A folder reached by its own name lies where its parent really lies; only a link needs resolving.
      std::string sub;
      if (link) {
        const fs::path resolved = fs::canonical(entry.path(), ec);
        if (ec) {
          ec.clear();
          continue;
        }
        sub = resolved.native();
      } else {
        sub.reserve(real.size() + 1 + name.size());
        sub.append(real);
        if (!sub.ends_with('/')) sub.push_back('/');
        sub.append(name);
      }
      if (!w.visited.insert(sub).second) continue;
      if (!walk(w, entry.path(), sub, depth + 1)) return false;
    } else if (type == fs::file_type::regular) {
      for (std::size_t i = 0; i < w.names.size(); ++i) {
        if (w.found[i] || name != w.names[i]) continue;
        w.found[i] = entry.path();
        if (--w.missing == 0) return false;
      }
    }
  }
  return true;
}

// Findings of walks over fixed trees, by resource folder.
struct KeptWalks {
  std::mutex mutex;
  std::map<std::string, std::vector<std::optional<fs::path>>> by_folder;
};

KeptWalks& kept_walks() {
  static KeptWalks kept;
  return kept;
}

std::optional<fs::path> walk_resources(const ScriptPlaces& places, const std::string& file) {
  const fs::path& root = *places.resource_dir;
  const auto& files = script_files();
  const auto known = std::find(files.begin(), files.end(), file);
  if (!places.fixed_tree || known == files.end()) return find_file_recursive(root, file);
  const auto index = static_cast<std::size_t>(known - files.begin());
  KeptWalks& kept = kept_walks();
  // Held across the walk: a second search at the same time waits for the first one's findings.
  std::lock_guard lock(kept.mutex);
  auto found = kept.by_folder.find(root.native());
  if (found != kept.by_folder.end()) {
    const auto& hit = found->second[index];
    // A script that was removed after all is looked for again.
    if (!hit || is_script_file(*hit)) return hit;
  }
  auto walked = find_files_recursive(root, files);
  auto answer = walked[index];
  kept.by_folder.insert_or_assign(root.native(), std::move(walked));
  return answer;
}

}  // namespace

ScriptPlaces script_places(const shell::AppHandle& app) {
  ScriptPlaces places;
  if (!app.resource_dir.empty()) places.resource_dir = app.resource_dir / "resources";
  places.dev_build = config::build_config().dev_build;
  places.fixed_tree = !places.dev_build;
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
    if (auto found = walk_resources(places, file)) return found;
  }
  return dev;
}

std::optional<fs::path> find_file_recursive(const fs::path& dir, std::string_view name) {
  return find_files_recursive(dir, {std::string(name)}).front();
}

std::vector<std::optional<fs::path>> find_files_recursive(const fs::path& dir, const std::vector<std::string>& names) {
  Walk w{names, std::vector<std::optional<fs::path>>(names.size()), names.size(), {}};
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec || names.empty()) return w.found;
  w.visited.insert(real.native());
  walk(w, dir, real.native(), 0);
  return w.found;
}

std::string script_not_found_message(std::string_view script_name, const ScriptPlaces& places) {
  std::string message =
      fmt::format("{}.py not found. Dev: apps/renderer/youtube_analysis/. Prod: bundle resources.", script_name);
  if (places.resource_dir) message += fmt::format(" resource_dir={}", text::lossy_utf8(places.resource_dir->string()));
  return message;
}

}  // namespace corvane::acquire
