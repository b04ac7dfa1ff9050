/*
 * Builds and consults the access table that decides whether a page may make a given call.
 * build_access_authority fills it from the build values. Each built-in key in ALLOWED_KEYS gets a
 * list of entries: one for the frontend taken as local, and one per web-app origin pattern. A
 * separate capability list governs the program's own commands, and the two shell keys carry
 * command-scope ids. At call time, classify_origin marks the page local or remote, check_call
 * picks the matching entries and a route or a refusal, and scope_allow_list gathers the scope
 * values of the chosen entries.
 */
#include "config/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvane::config {

namespace {

// Label patterns are globs ("*" any run, "?" one byte); the capability only uses the literal "main".
bool glob_match(std::string_view pattern, std::string_view text) {
  // p and t walk the pattern and the text. star remembers the last "*" seen, and mark the text
  // position it was tried against, so a mismatch retries with that star taking one more byte. For
  // "m*n" against "main", the star first takes nothing, fails at "a" and at "i", and matches once
  // it takes "ai".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++, mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1, t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

// The built-in keys the capability grants, by group, in ascending byte order of the whole key.
constexpr std::array<std::string_view, 91> ALLOWED_KEYS{
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|execute",
    "plugin:shell|open",
    "plugin:shell|spawn",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// These are the sidecar names added to the spawn scope, each admitted with any arguments.
constexpr std::array<std::string_view, 4> SIDECARS{"binaries/media_bridge", "binaries/youtube_analyze",
                                                   "binaries/ffmpeg", "binaries/ffprobe"};

Result<UrlPattern> compile_pattern(std::string_view source) {
  // Every pattern of the capability is "scheme://host[:port]/*"; an empty or "/" path means any path.
  std::string_view rest = source;
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/*") rest.remove_suffix(1);
  auto origin = url::parse_origin(rest);
  const auto scheme_end = rest.find("://");
  std::string_view path;
  if (scheme_end != std::string_view::npos) {
    if (const auto slash = rest.find_first_of("/?#", scheme_end + 3); slash != std::string_view::npos) {
      path = rest.substr(slash);
    }
  }
  // Any other path, such as "/app/", fails here, and through entries_for it fails the whole build.
  if (!origin || (path != "/" && !path.empty())) {
    return fail(fmt::format("invalid URL pattern {}", source));
  }
  return UrlPattern{std::string(source), *origin};
}

AccessEntry local_entry(std::optional<std::uint64_t> scope) {
  // A local entry has no URL pattern, so select admits it on the origin's local flag alone.
  return AccessEntry{AccessEntry::Context::local, std::nullopt, {"main"}, {}, scope};
}

}  // namespace

std::vector<std::string> web_app_origins(const BuildConfig& values) {
  std::vector<std::string> origins;
  // In a development build the two loopback origins come first. The two configured origins follow
  // in either build, and duplicates are not removed.
  if (values.dev_build) {
    origins.emplace_back("http://localhost:3000");
    origins.emplace_back("http://127.0.0.1:3000");
  }
  origins.emplace_back(values.web_origin);
  origins.emplace_back(values.web_origin_2);
  return origins;
}

Result<AccessAuthority> build_access_authority(const BuildConfig& values) {
  AccessAuthority authority;
  // The frontend must parse as an origin, or no table is built. The same value also appears among
  // the remote patterns.
  auto frontend = url::parse_origin(values.web_origin);
  if (!frontend) return fail(fmt::format("invalid frontend location {}", values.web_origin));
  authority.frontend = *frontend;

  std::vector<std::string> remote;
  for (const std::string& origin : web_app_origins(values)) remote.push_back(origin + "/*");

  // Each call builds a fresh list and compiles every pattern again, so a bad origin already fails
  // at the first key.
  auto entries_for = [&](std::optional<std::uint64_t> scope) -> Result<std::vector<AccessEntry>> {
    std::vector<AccessEntry> entries{local_entry(scope)};
    for (const auto& source : remote) {
      auto pattern = compile_pattern(source);
      if (!pattern) return std::move(pattern).error();
      entries.push_back(AccessEntry{AccessEntry::Context::remote, std::move(*pattern), {"main"}, {}, scope});
    }
    return entries;
  };

  for (std::string_view key : ALLOWED_KEYS) {
    std::optional<std::uint64_t> scope;
    // Only the two shell keys carry a scope id. Every other key's entries have none, and for those
    // scope_allow_list finds only global scopes.
    if (key == "plugin:shell|execute") scope = EXECUTE_SCOPE;
    if (key == "plugin:shell|spawn") scope = SPAWN_SCOPE;
    auto entries = entries_for(scope);
    if (!entries) return std::move(entries).error();
    authority.allowed.emplace(std::string(key), std::move(*entries));
  }
  // The capability list holds the same entries without a scope. check_call consults it for keys
  // outside the "plugin:" prefix.
  auto capability = entries_for(std::nullopt);
  if (!capability) return std::move(capability).error();
  authority.capability = std::move(*capability);

  // Each allowed command matches by name and admits any arguments. spawn starts as a copy of
  // execute and then adds the sidecars, so whatever execute allows, spawn allows too.
  const auto python = [](std::string_view name) { return Json{{"args", true}, {"cmd", name}, {"name", name}}; };
  CommandScope execute{{python("python"), python("pythonw")}, {}};
  CommandScope spawn = execute;
  for (std::string_view sidecar : SIDECARS) {
    spawn.allow.push_back(Json{{"args", true}, {"name", sidecar}, {"sidecar", true}});
  }
  authority.command_scopes.emplace(EXECUTE_SCOPE, std::move(execute));
  authority.command_scopes.emplace(SPAWN_SCOPE, std::move(spawn));
  return authority;
}

CallOrigin classify_origin(const AccessAuthority& authority, std::string_view page_uri) {
  CallOrigin call;
  call.origin = url::parse_origin(page_uri);
  // The shell serves no content of its own and registers no custom scheme, so only the frontend
  // location itself is local.
  call.local = call.origin && *call.origin == authority.frontend;
  return call;
}

namespace {

std::vector<const AccessEntry*> select(const std::vector<AccessEntry>& entries, const CallOrigin& origin,
                                       std::string_view window_label, std::string_view webview_label) {
  std::vector<const AccessEntry*> selected;
  for (const AccessEntry& entry : entries) {
    // A local entry matches only local pages. A remote entry matches only non-local pages whose
    // parsed origin fits its pattern, so the frontend location never reaches the remote entries
    // built from it.
    const bool context = entry.context == AccessEntry::Context::local
                             ? origin.local
                             : (!origin.local && origin.origin && entry.url && entry.url->matches(*origin.origin));
    if (!context) continue;
    // Label lists are glob patterns. An entry passes when either the webview's label or the
    // window's label matches.
    if (any_glob(entry.webview_labels, webview_label) || any_glob(entry.window_labels, window_label)) {
      selected.push_back(&entry);
    }
  }
  return selected;
}

}  // namespace

AccessDecision check_call(const AccessAuthority& authority, std::string_view key, const CallOrigin& origin,
                          std::string_view window_label, std::string_view webview_label) {
  AccessDecision decision;
  const std::string whole(key);
  // A denied key keeps an empty entry list, which refuses it below whenever it is checked.
  if (!authority.denied.contains(whole)) {
    if (auto it = authority.allowed.find(whole); it != authority.allowed.end()) {
      decision.entries = select(it->second, origin, window_label, webview_label);
    }
  }
  constexpr std::string_view prefix = "plugin:";
  const bool plugin = key.starts_with(prefix);
  if (plugin) {
    // For "plugin:window|title" the group is "window" and the command is "title". Without a bar,
    // the group is the whole rest and the command stays empty.
    const std::string_view rest = key.substr(prefix.size());
    const auto bar = rest.find('|');
    decision.group = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      const std::string_view after = rest.substr(bar + 1);
      decision.command = std::string(after.substr(0, after.find('|')));
    }
  }
  // Plugin keys are always checked. Other keys are checked only when app_command_check is set;
  // otherwise they face the capability test alone.
  const bool checked = plugin || authority.app_command_check;
  if (checked && decision.entries.empty()) {
    decision.refusal = fmt::format("Command {} not allowed by ACL", key);
    return decision;
  }
  // Plugin calls go to the built-in route without the capability test, since their entries already
  // passed the same origin and label matching.
  if (plugin) {
    decision.route = AccessDecision::Route::builtin;
    return decision;
  }
  // The program's own commands must also be admitted by the capability list, even after passing
  // the key check.
  if (!capability_admits(authority, origin, window_label, webview_label)) {
    decision.refusal = fmt::format("Command {} not allowed by ACL", key);
    return decision;
  }
  decision.route = AccessDecision::Route::own;
  return decision;
}

bool capability_admits(const AccessAuthority& authority, const CallOrigin& origin, std::string_view window_label,
                       std::string_view webview_label) {
  return !select(authority.capability, origin, window_label, webview_label).empty();
}

std::vector<const ScopeValue*> scope_allow_list(const AccessAuthority& authority,
                                                const std::vector<const AccessEntry*>& entries,
                                                std::string_view group) {
  std::vector<const ScopeValue*> allow;
  // Several entries may share a scope id, so each id's values are added once, in the order the ids
  // are first met.
  std::vector<std::uint64_t> seen;
  for (const AccessEntry* entry : entries) {
    if (!entry->scope_id || std::find(seen.begin(), seen.end(), *entry->scope_id) != seen.end()) continue;
    seen.push_back(*entry->scope_id);
    if (auto it = authority.command_scopes.find(*entry->scope_id); it != authority.command_scopes.end()) {
      for (const auto& value : it->second.allow) allow.push_back(&value);
    }
  }
  // The group's global scope, when present, is added after the command scopes, whether or not any
  // entry carried an id. The pointers refer into `authority` and are valid only as long as it
  // lives.
  if (auto it = authority.global_scopes.find(std::string(group)); it != authority.global_scopes.end()) {
    for (const auto& value : it->second.allow) allow.push_back(&value);
  }
  return allow;
}

}  // namespace corvane::config
