// Which page may call what: the program's one capability, `web-app-access`, resolved into tables,
// and the per-call check the shell applies before it runs anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace corvane::config {

// A remote pattern of the form "scheme://host[:port]/*": any path, query and fragment.
struct UrlPattern {
  std::string source;
  url::Origin origin;
  bool matches(const url::Origin& page) const { return page == origin; }
};

struct AccessEntry {
  enum class Context { local, remote };
  Context context = Context::local;
  std::optional<UrlPattern> url;  // remote entries
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
  std::optional<std::uint64_t> scope_id;
};

// Scope values are JSON values whose maps keep their keys sorted.
using ScopeValue = Json;
struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct AccessAuthority {
  std::map<std::string, std::vector<AccessEntry>> allowed;  // command key -> entries, ascending byte order
  std::map<std::string, std::vector<AccessEntry>> denied;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;
  bool app_command_check = false;
  // The program's own commands are admitted only for the capability's contexts (window "main" and the
  // capability's origins): letting every page call them would hand the bridge token, local files and
  // input injection to any page the window shows.
  std::vector<AccessEntry> capability;
  url::Origin frontend;
};

inline constexpr std::string_view CAPABILITY_ID = "web-app-access";
inline constexpr std::uint64_t EXECUTE_SCOPE = 1;
inline constexpr std::uint64_t SPAWN_SCOPE = 2;
inline constexpr std::string_view OPEN_PATTERN = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The web application's origins as configured ("scheme://host[:port]", no path): the two development
// loopback origins in development builds, then the frontend location and the second web origin.
std::vector<std::string> web_app_origins(const BuildConfig& values);

// Built once at start-up. A configured origin that does not parse is fatal: the caller reports it
// and start-up exits with status 101.
Result<AccessAuthority> build_access_authority(const BuildConfig& values);

// Where the calling page is, as the native side recorded its last committed main-frame URI.
struct CallOrigin {
  bool local = false;
  std::optional<url::Origin> origin;  // absent for URIs without an origin (about:blank, file:)
};
CallOrigin classify_origin(const AccessAuthority& authority, std::string_view page_uri);

struct AccessDecision {
  enum class Route { builtin, own, refused };
  Route route = Route::refused;
  std::string refusal;                      // for refused
  std::string group;                        // for builtin: "window" of "plugin:window|title"
  std::string command;                      // for builtin: "title"
  std::vector<const AccessEntry*> entries;  // the selected entries, in list order
};

// Everything after the invoke key: the lookup in the allow and deny tables, the "plugin:" split and the
// refusal texts. The caller has checked the invoke key and routes builtin calls to the group's handler.
AccessDecision check_call(const AccessAuthority& authority, std::string_view key, const CallOrigin& origin,
                          std::string_view window_label, std::string_view webview_label);

// Whether a page may use what the capability guards beyond the tables (the own commands and the
// local-file protocol): the capability's origins, in its windows.
bool capability_admits(const AccessAuthority& authority, const CallOrigin& origin, std::string_view window_label,
                       std::string_view webview_label);

// The allow entries of the scopes named by the selected entries (and the group's global scope).
std::vector<const ScopeValue*> scope_allow_list(const AccessAuthority& authority,
                                                const std::vector<const AccessEntry*>& entries, std::string_view group);

}  // namespace corvane::config
