/*
 * Checks the application context built from build settings: the fixed record of product, window,
 * bundle and package values, the window start address taken from the web origin or the development
 * server, the error text for an origin that does not parse, strict version parsing, and the
 * built-in window icon. Every context here is built through build_app_context from values_with, so
 * each test starts from build_config() and replaces only the origin and the development-server
 * switch.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/icon.hpp"
#include "config/semver.hpp"

namespace corvane::config {
namespace {

// Copies the default build values and overrides only the two fields the tests vary; load_dev_url
// defaults to false, so the frontend origin is used unless a case asks for the development server.
BuildConfig values_with(std::string_view origin, bool load_dev_url = false) {
  BuildConfig values = build_config();
  values.web_origin = origin;
  values.load_dev_url = load_dev_url;
  return values;
}

TEST(AppContext, RecordHoldsTheApplicationsFixedValues) {
  auto built = build_app_context(values_with("https://app.corvane.example"));
  // ASSERT ends the test on failure, so the dereference below never reaches an error result; the
  // streamed message shows why the build failed.
  ASSERT_TRUE(built) << built.error().message;
  const AppContext& ctx = *built;
  EXPECT_EQ(ctx.config.product_name, "Corvane");
  EXPECT_EQ(ctx.config.version, "0.1.0");
  EXPECT_EQ(ctx.config.identifier, "com.harborlane.desktop");

  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_TRUE(w.visible && w.focus && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations &&
              w.file_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito ||
               w.javascript_disabled || w.zoom_hotkeys_enabled);

  EXPECT_EQ(ctx.config.build.dev_url.text(), "http://localhost:3000/");
  EXPECT_FALSE(ctx.config.security.csp.has_value());
  EXPECT_EQ(ctx.config.security.asset_protocol_scope, std::vector<std::string>{"**"});
  EXPECT_EQ(ctx.config.bundle.icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_EQ(ctx.config.bundle.external_bin,
            (std::vector<std::string>{"binaries/media_bridge", "binaries/youtube_analyze", "binaries/ffmpeg",
                                      "binaries/ffprobe"}));
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  // Plugin settings are compared as dumped JSON text, so the exact form of the dump matters, not
  // only the values.
  EXPECT_EQ(json::dump(ctx.config.plugins.at("shell")), R"({"open":true})");

  EXPECT_EQ(ctx.package.name, "Corvane");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre.empty() && ctx.package.version.build.empty());
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.description, "Corvane Desktop App");
  EXPECT_EQ(ctx.package.package_name, "harbor-lane-desktop");

  // The count pins the size of the access list: adding or removing an entry changes this number.
  EXPECT_EQ(ctx.access.allowed.size(), 91u);
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_TRUE(ctx.assets.empty());
  ASSERT_TRUE(ctx.global_api_scripts.has_value());
  EXPECT_EQ(ctx.global_api_scripts->size(), 2u);
}

TEST(AppContext, WindowOpensTheFrontendRootOrTheDevelopmentServer) {
  struct Case {
    std::string_view origin;
    bool load_dev_url;
    std::string_view expected;
  };
  // Each case traces one origin to the start address: the path becomes "/", the default port 443
  // of https is dropped, the host is lowered, and load_dev_url switches to the development server
  // whatever the origin.
  const Case cases[] = {
      {"https://app.corvane.example", false, "https://app.corvane.example/"},
      {"http://127.0.0.1:38123", false, "http://127.0.0.1:38123/"},
      {"https://APP.Corvane.example:443", false, "https://app.corvane.example/"},
      {"https://app.corvane.example", true, "http://localhost:3000/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto built = build_app_context(values_with(c.origin, c.load_dev_url));
    ASSERT_TRUE(built) << built.error().message;
    const url::Url start = window_start_url(built->config, built->config.windows[0]);
    EXPECT_EQ(start.text(), c.expected);
    // The window's own url "index.html" is never appended: the start address is the origin root or
    // the development server.
    EXPECT_EQ(start.text().find("index.html"), std::string::npos);
  }
}

TEST(AppContext, UnparsableFrontendLocationFailsNamingTheValueAndTheError) {
  struct Case {
    std::string_view origin;
    std::string_view error;
  };
  // Each case pairs an origin with the parser error text expected in the message, which must also
  // say "frontend location", repeat the origin and carry a source-file position.
  const Case cases[] = {
      {"https://exa mple.invalid:99999", "invalid international domain name"},
      {"https://example.invalid:99999", "invalid port number"},
      {"https://", "empty host"},
      {"app.corvane.example", "relative URL without a base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto built = build_app_context(values_with(c.origin));
    ASSERT_FALSE(built);
    const std::string& message = built.error().message;
    EXPECT_NE(message.find("frontend location"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(c.origin)), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(c.error)), std::string::npos) << message;
    EXPECT_NE(message.find("app_context.cpp:"), std::string::npos) << message;
  }
}

TEST(SemVer, ParsesStrictly) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  };
  // Leading zeros in a numeric part or a numeric prerelease identifier, a missing part, an empty
  // prerelease, a non-digit, empty text and a major too large for 64 bits all fail; build metadata
  // may keep leading zeros, as "007" shows.
  const Case cases[] = {
      {"0.1.0", true, 0, 1, 0, "", ""},
      {"10.20.30-rc.1+build.5", true, 10, 20, 30, "rc.1", "build.5"},
      {"1.2.3+007", true, 1, 2, 3, "", "007"},
      {"01.1.0", false, 0, 0, 0, "", ""},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3-01", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"1.2.x", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
      {"99999999999999999999.0.0", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    // On a mismatch the parse error is printed; for an expected failure the loop moves on after
    // this check.
    ASSERT_EQ(v.has_value(), c.ok) << (v ? "" : v.error().message);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

TEST(DefaultWindowIcon, IsA32PixelPictureWithTransparentCorners) {
  auto built = build_app_context(values_with("https://app.corvane.example"));
  ASSERT_TRUE(built);
  const Icon& icon = built->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of each pixel in rows of 32; for (16, 4) the index is (4 × 32 + 16) ×
  // 4 + 3 = 579.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 4), 255);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Packs red, green and blue into one 24-bit value, leaving out alpha, so distinct colours can
    // be counted.
    colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
  }
  EXPECT_GT(colours.size(), 20u);  // a drawn picture, not a flat square
}

}  // namespace
}  // namespace corvane::config
