/*
 * Assembles the fixed application record from build values: the window, bundle and package fields
 * are hard-coded, and the URLs, the version and the access tables are parsed. Each parse goes
 * through check, which turns a failure into error text naming the value and this file's line.
 * build_app_context returns at the first failure, so no partly filled record reaches the caller.
 * window_start_url later reads the finished config to pick each window's first page.
 */
#include "config/app_context.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "config/api_scripts.hpp"
#include "config/icon.hpp"
#include "config/own_folders.hpp"

namespace corvane::config {

namespace {

// A build value that does not parse stops the build of the record; the text names the value, the
// parse error and the place in this file, as a failed check at start-up would. (The builtins, not
// std::source_location: clang 14, which builds the fuzz targets, has no source_location support.)
template <class T>
Result<T> check(Result<T> parsed, std::string_view what, std::string_view value, const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) {
  // A parsed value passes through unchanged. A failure is rewrapped, and only the file's name is
  // kept, not its full build path.
  if (parsed) return parsed;
  return fail(fmt::format("{} \"{}\" failed to parse at {}:{}: {}", what, value,
                          std::filesystem::path(file).filename().string(), line, parsed.error().message));
}

// The single window is labelled "main", the label the access capability admits for the program's
// own commands.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Corvane";
  w.width = 1200.0;
  w.height = 800.0;
  return w;
}

}  // namespace

Result<AppContext> build_app_context(const BuildConfig& values) {
  AppContext ctx;
  AppConfig& cfg = ctx.config;
  cfg.product_name = "Corvane";
  cfg.version = "0.1.0";
  cfg.identifier = std::string(APP_IDENTIFIER);
  cfg.windows.push_back(main_window());
  cfg.windows.back().file_drop_enabled = values.shell_file_drops;
  // The local-file protocol's path scope is "**", which admits every path pattern.
  cfg.security.asset_protocol_scope = {"**"};

  auto dev_url = check(url::parse_url(DEV_URL), "development URL", DEV_URL);
  if (!dev_url) return std::move(dev_url).error();
  const std::string frontend_text = std::string(values.web_origin) + "/";
  auto frontend = check(url::parse_url(frontend_text), "frontend location", frontend_text);
  if (!frontend) return std::move(frontend).error();
  cfg.build.dev_url = std::move(*dev_url);
  cfg.build.frontend_dist = std::move(*frontend);
  cfg.build.load_dev_url = values.load_dev_url;

  cfg.bundle.icons = {"icons/icon.ico"};
  cfg.bundle.external_bin = {"binaries/media_bridge", "binaries/youtube_analyze", "binaries/ffmpeg",
                             "binaries/ffprobe"};
  cfg.plugins.emplace("shell", Json{{"open", true}});

  ctx.package.name = "Corvane";
  const std::string version_text = "0.1.0";
  // "0.1.0" parses to major 0, minor 1, patch 0. A failure would still stop start-up like any
  // other build value.
  auto version = check(parse_semver(version_text), "package version", version_text);
  if (!version) return std::move(version).error();
  ctx.package.version = std::move(*version);
  ctx.package.authors = "you";
  ctx.package.description = "Corvane Desktop App";
  ctx.package.package_name = "harbor-lane-desktop";

  // The error names the capability ID as its value, since the access tables are built from several
  // configured origins.
  auto access = check(build_access_authority(values), "capability", CAPABILITY_ID);
  if (!access) return std::move(access).error();
  ctx.access = std::move(*access);

  ctx.default_window_icon = Icon{DEFAULT_WINDOW_ICON_RGBA, ICON_SIZE, ICON_SIZE};
  ctx.global_api_scripts = std::vector<std::string_view>{shell_api_script(), shell_plugin_api_script()};
  return ctx;
}

Result<AppContext> build_app_context() { return build_app_context(build_config()); }

// Loading the development URL overrides every window's own path. Otherwise "index.html" takes
// frontend_dist unchanged, and any other path, such as "settings.html", is joined onto it.
url::Url window_start_url(const AppConfig& config, const WindowConfig& window) {
  if (config.build.load_dev_url) return config.build.dev_url;
  if (window.url == "index.html") return config.build.frontend_dist;
  return url::join_url(config.build.frontend_dist, window.url);
}

}  // namespace corvane::config
