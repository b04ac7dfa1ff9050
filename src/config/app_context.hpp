// The application configuration record: everything about this application that the window shell needs
// and that is fixed when the program is built. Built once at start-up, then only read by the shell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.hpp"
#include "config/build_config.hpp"
#include "config/semver.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace corvane::config {

inline constexpr std::string_view DEV_URL = "http://localhost:3000/";

struct WindowConfig {
  std::string label;
  std::string url;  // application path, resolved against the frontend location
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  std::optional<double> x, y;  // not set: the system places the window
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool file_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
};

struct BuildSettings {
  url::Url dev_url;
  url::Url frontend_dist;  // the web application's origin with the path "/"
  bool load_dev_url = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none
  bool freeze_prototype = false;
  std::vector<std::string> asset_protocol_scope;  // path patterns of the local-file protocol
  bool asset_protocol_enabled = true;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // sidecars, in order
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildSettings build;
  SecurityConfig security;
  bool with_global_api = true;
  BundleConfig bundle;
  std::map<std::string, Json> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  Icon default_window_icon;
  AccessAuthority access;
  std::map<std::string, std::string> assets;  // embedded web files: none
  std::optional<std::vector<std::string_view>> global_api_scripts;
};

// Builds the record from the program's build values. A value that does not parse gives the error
// text: what was being parsed, the parse error and where in the build it happened. Start-up treats it
// as fatal.
Result<AppContext> build_app_context(const BuildConfig& values);
// The same from this program's own build values.
Result<AppContext> build_app_context();

// The first page of a window: the development URL in builds that load it, otherwise the window's
// application path resolved against the frontend location ("index.html" stands for the location itself).
url::Url window_start_url(const AppConfig& config, const WindowConfig& window);

}  // namespace corvane::config
