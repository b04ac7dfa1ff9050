/*
 * The shell's own command groups: events, app facts, path arithmetic, resources, and the
 * child-process and open commands. Each body is wrapped by command<> and registered with on_loop
 * or as_task, and builtin_group maps a group name to its array, handing window and webview to the
 * page host's toolkit. Child commands go through child_request, which checks the program against
 * the calling page's scopes before its arguments, then start_child, which picks the interpreter
 * when one is asked for. execute collects all output and answers once the child ends; spawn
 * answers the pid at once and forwards lines to the page's channel from a runtime thread.
 */
#include "shell/builtins.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "config/own_folders.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "proc/child.hpp"
#include "proc/python.hpp"
#include "proc/run.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

// Decodes one code point at `i` of valid or invalid UTF-8; invalid bytes come back as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Counts continuation bytes from the lead byte: 0xxxxxxx gives 0, 110xxxxx 1, 1110xxxx 2,
  // 11110xxx 3; a stray continuation byte or a lead of 0xF8 and above gives -1. Example: 0xE2 >> 4
  // is 0xE, so 2.
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
  // A sequence cut short by the end of the text, like a bad lead, consumes one byte only, so the
  // caller resumes at the next byte.
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: 0x3F >> 1 is 0x1F (five bits) for two-byte forms, 0x0F for
  // three, 0x07 for four.
  char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
  for (int k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    // A bad continuation consumes only the lead, so the offending byte is decoded afresh on the
    // next call.
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  // Example: C3 A9 starts as 0x03, then (0x03 << 6) | 0x29 is 0xE9, and i moves on by two.
  i += extra + 1;
  return c;
}

// \w of a Unicode regular expression: letters, marks, digits and connector punctuation. Outside
// ASCII the punctuation and symbol blocks are excluded and everything else counts as a letter.
bool is_word(char32_t c) {
  // Below 0x80 this is exactly the ASCII \w set.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // U+FFFD is what a decode failure yields, so an invalid byte never counts as a word character.
  if (c == 0xFFFD || text::is_white_space(c)) return false;
  // The Latin-1 controls and punctuation below 0xC0 count only for the three code points listed.
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  // The multiplication and division signs sit among Latin-1 letters and are excluded one by one.
  if (c == 0xD7 || c == 0xF7) return false;
  // The general punctuation block, keeping only its connector punctuation and the two zero-width
  // joiners.
  if (c >= 0x2000 && c <= 0x206F) return c == 0x203F || c == 0x2040 || c == 0x2054 || c == 0x200C || c == 0x200D;
  // The arrow and symbol blocks up to 0x2BFF are all excluded.
  if (c >= 0x2190 && c <= 0x2BFF) return false;
  // CJK symbols and punctuation count only for the range 0x3005 to 0x3007.
  if (c >= 0x3000 && c <= 0x303F) return c >= 0x3005 && c <= 0x3007;
  // The CJK compatibility forms keep only their connector characters.
  if (c >= 0xFE30 && c <= 0xFE4F) return c == 0xFE33 || c == 0xFE34 || (c >= 0xFE4D && c <= 0xFE4F);
  // The fullwidth punctuation ranges of the next lines mirror ASCII's, with the fullwidth low line
  // kept as ASCII keeps '_'.
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return c == 0xFF3F;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  // Anything else counts, so symbols outside the excluded blocks pass as letters.
  return true;
}

// The refusal names the configured pattern in the same wording a failed scope check uses.
std::string open_refusal() {
  return fmt::format("Scoped command argument at position 0 was found, but failed regex validation {}",
                     config::OPEN_PATTERN);
}

// The well-known folders the page may resolve a path against.
Result<fs::path> base_directory(std::string_view name, const AppHandle& app) {
  // Without a known home folder, home-relative names resolve under the root.
  const fs::path home = platform::home_dir().value_or(fs::path("/"));
  if (name == "home") return home;
  if (name == "temp") return fs::temp_directory_path();
  if (name == "cache") return platform::xdg_dir_or("XDG_CACHE_HOME", ".cache");
  if (name == "config") return platform::xdg_dir_or("XDG_CONFIG_HOME", ".config");
  if (name == "data") return platform::xdg_dir_or("XDG_DATA_HOME", ".local/share");
  if (name == "desktop") return home / "Desktop";
  if (name == "document") return home / "Documents";
  // The platform's own downloads folder wins over the home-relative default.
  if (name == "download") {
    if (auto downloads = platform::default_downloads_dir()) return fs::path(*downloads);
    return home / "Downloads";
  }
  if (name == "picture") return home / "Pictures";
  if (name == "video") return home / "Videos";
  if (name == "audio") return home / "Music";
  if (name == "resource") return app.resource_dir;
  // Any name outside this list fails rather than resolving somewhere.
  return fail(fmt::format("unknown directory {}", name));
}

// Filesystem calls can throw on a path the system refuses; the page gets the system's text.
template <class F>
auto guarded(F work) -> decltype(work()) {
  // Catches std::exception (filesystem_error among them) and returns its text as the failure, so
  // F's result type must accept fail().
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string normal_text(const fs::path& path) {
  // lexically_normal works on the text alone, never the disk: "a/./b/../c" becomes "a/c"; a result
  // that normalises to nothing, such as a join of no pieces, comes back as ".".
  std::string out = path.lexically_normal().string();
  return out.empty() ? "." : out;
}

// ---- The event group ----

struct ListenArgs {
  std::string event;
  std::optional<std::uint64_t> handler;
  // The keys tie each JSON member name to the field it fills.
  static constexpr auto keys = std::tuple{key("event", &ListenArgs::event), key("handler", &ListenArgs::handler)};
};

Result<Json> event_listen(const CallerPage& page, const ListenArgs& args) {
  // A missing handler registers and answers 0.
  page.host.listen(args.event, args.handler.value_or(0));
  return Json(args.handler.value_or(0));
}

struct UnlistenArgs {
  std::string event;
  std::optional<std::uint64_t> event_id;
  static constexpr auto keys = std::tuple{key("event", &UnlistenArgs::event), key("eventId", &UnlistenArgs::event_id)};
};

Status event_unlisten(const CallerPage& page, const UnlistenArgs& args) {
  // A missing eventId is taken as 0.
  page.host.unlisten(args.event, args.event_id.value_or(0));
  return {};
}

struct EmitArgs {
  std::string event;
  Json target;
  Json payload;
  static constexpr auto keys =
      std::tuple{key("event", &EmitArgs::event), key("target", &EmitArgs::target), key("payload", &EmitArgs::payload)};
};

Status event_emit(const AppHandle& app, const EmitArgs& args) {
  // With no sink the emit succeeds and goes nowhere.
  if (app.events == nullptr) return {};
  // The payload goes out as its dumped JSON text; a sink error text becomes the call's failure.
  if (auto error = app.events->emit(args.event, json::dump(args.payload))) return fail(*error);
  return {};
}

Status event_emit_to(const AppHandle& app, const EmitArgs& args) {
  // One window, one webview, both labelled "main": any other target reaches nobody.
  const Json label = args.target.is_object() ? args.target.value("label", Json()) : args.target;
  // Accepts the target either as the label itself or as an object carrying it: "main" and
  // {"label":"main"} both reach the sink, anything else succeeds silently.
  if (label != Json("main")) return {};
  return event_emit(app, args);
}

// ---- The app group ----

Result<std::string> app_name() { return std::string(APP_NAME); }
Result<std::string> app_version() { return std::string(APP_VERSION); }
Result<std::string> app_identifier() { return std::string(config::APP_IDENTIFIER); }
Result<std::string> app_shell_version() { return std::string(SHELL_VERSION); }
// Not installed from a package format the shell knows.
Result<std::optional<std::string>> app_bundle_type() { return std::optional<std::string>(); }
// Application-level events (such as a mobile back button) never happen on the desktop.
Status app_listener() { return {}; }

// ---- The path group ----

struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto keys = std::tuple{key("paths", &PathsArgs::paths)};
};

Result<std::string> path_join(const PathsArgs& args) {
  fs::path joined;
  // An absolute piece replaces everything before it: ["a", "/b"] joins to "/b".
  for (const auto& piece : args.paths) joined /= piece;
  return normal_text(joined);
}

Result<std::string> path_resolve(const PathsArgs& args) {
  return guarded([&]() -> Result<std::string> {
    // current_path can throw, which guarded turns into a failure.
    fs::path joined = fs::current_path();
    for (const auto& piece : args.paths) joined /= piece;
    return normal_text(joined);
  });
}

struct DirectoryArgs {
  std::string directory;
  std::optional<std::string> path;
  static constexpr auto keys =
      std::tuple{key("directory", &DirectoryArgs::directory), key("path", &DirectoryArgs::path)};
};

Result<std::string> path_resolve_directory(const AppHandle& app, const DirectoryArgs& args) {
  return guarded([&]() -> Result<std::string> {
    auto base = base_directory(args.directory, app);
    if (!base) return std::move(base).error();
    // With no path the base is joined with "", which leaves a trailing separator in the result.
    return (*base / args.path.value_or("")).lexically_normal().string();
  });
}

struct PathArgs {
  std::string path;
  static constexpr auto keys = std::tuple{key("path", &PathArgs::path)};
};

struct BasenameArgs {
  std::string path;
  std::optional<std::string> ext;
  static constexpr auto keys = std::tuple{key("path", &BasenameArgs::path), key("ext", &BasenameArgs::ext)};
};

Result<std::string> path_basename(const BasenameArgs& args) {
  const fs::path path(args.path);
  std::string name = path.filename().string();
  // A path ending in a separator has no filename, so the last folder's name is used: "a/b/" gives
  // "b".
  if (name.empty()) name = path.parent_path().filename().string();
  const auto& ext = args.ext;
  // The suffix goes only when the name is strictly longer than it: "x.txt" with ".txt" gives "x",
  // but ".txt" stays ".txt".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return name;
}

Result<std::string> path_dirname(const PathArgs& args) {
  const fs::path path(args.path);
  // A bare name such as "file" has no parent and fails.
  if (!path.has_parent_path()) return fail("Couldn't get the parent directory");
  return path.parent_path().string();
}

Result<std::string> path_extname(const PathArgs& args) {
  const std::string ext = fs::path(args.path).extension().string();
  // No extension, or a lone dot as in "a.", fails; otherwise the dot is dropped: "a.tar.gz" gives
  // "gz".
  if (ext.size() < 2) return fail("Couldn't get the extension of the file");
  return ext.substr(1);
}

Result<bool> path_is_absolute(const PathArgs& args) { return fs::path(args.path).is_absolute(); }

Result<std::string> path_normalize(const PathArgs& args) { return normal_text(fs::path(args.path)); }

// ---- The resources group: the shell hands out no resources, so there is never anything to close ----

Status resources_close() { return {}; }

// ---- The child-process plug-in: execute and spawn run only what the selected scopes allow ----

struct Program {
  fs::path path;        // what is started, unless it is the interpreter
  bool python = false;  // the system's Python, chosen when the child starts (the choice runs a probe)
};

// The first entry with the name decides: a wrong sidecar flag there fails outright rather than
// trying later entries.
Result<Program> scoped_program(const std::vector<const Json*>& allow, const std::string& name, bool sidecar) {
  for (const Json* entry : allow) {
    if (!entry->is_object() || entry->value("name", Json()) != Json(name)) continue;
    if (entry->value("sidecar", Json(false)) != Json(sidecar)) {
      return fail("The scoped command was called with the improper sidecar flag set");
    }
    if (sidecar) {
      // Only the last component of the name is looked up, so "bin/x" resolves the sidecar "x".
      auto path = proc::resolve_sidecar(fs::path(name).filename().string());
      if (!path) return std::move(path).error();
      return Program{*path};
    }
    // There is no separate windowless interpreter here: both names run the system's Python.
    return Program{{}, true};
  }
  // A program no scope entry names is refused.
  return fail(fmt::format("Scoped command {} not found", name));
}

struct ChildRequest {
  Program program;
  std::vector<std::string> args;
};

// The program is checked against the scopes before its arguments are looked at.
Result<ChildRequest> child_request(std::string_view command, const std::string& program, const Json& args,
                                   const Json& options, const CallerPage& page) {
  // Only an options object whose sidecar member is exactly true asks for a sidecar; any other
  // value means no.
  const bool sidecar = options.is_object() && options.value("sidecar", Json(false)) == Json(true);
  auto scoped = scoped_program(page.scopes, program, sidecar);
  if (!scoped) return std::move(scoped).error();
  ChildRequest request{std::move(*scoped), {}};
  const auto refuse = [&] {
    return fail(
        fmt::format("invalid args `args` for command `{}`: invalid type: expected a sequence of strings", command));
  };
  // A single string is one argument; null means none; any other type, or a non-string item, is
  // refused.
  if (args.is_string()) {
    request.args.push_back(args.get<std::string>());
  } else if (args.is_array()) {
    for (const Json& item : args) {
      if (!item.is_string()) return refuse();
      request.args.push_back(item.get<std::string>());
    }
  } else if (!args.is_null()) {
    return refuse();
  }
  for (const auto& arg : request.args) {
    // Arguments reach the child as C strings, where a NUL would end one early.
    if (arg.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
  }
  return request;
}

// Runs on a worker: choosing the interpreter starts a probe.
Result<proc::Spawned> start_child(const ChildRequest& request) {
  proc::SpawnRequest spawn;
  spawn.program = request.program.path;
  spawn.args = request.args;
  if (request.program.python) {
    // The interpreter is looked up on every start, running the probe each time.
    auto python = proc::python_interpreter();
    if (!python) return std::move(python).error();
    spawn.program = std::move(*python);
  }
  return proc::spawn(spawn);
}

Json termination(const proc::RunEnd& end) {
  Json out = Json::object();
  // A missing code or signal is null, never a made-up number.
  out["code"] = end.exit_code ? Json(*end.exit_code) : Json();
  out["signal"] = end.signal ? Json(*end.signal) : Json();
  return out;
}

struct OpenArgs {
  std::string path;  // the page's `with` is never read: only the system's default handler opens
  static constexpr auto keys = std::tuple{key("path", &OpenArgs::path)};
};

Status shell_open(const CallerPage& page, const OpenArgs& args) {
  // The target is checked before the host is asked to open anything.
  if (!open_target_allowed(args.path)) return fail(open_refusal());
  return page.host.open_default(args.path);
}

struct ExecuteArgs {
  std::string program;
  Json args;
  Json options;
  static constexpr auto keys = std::tuple{key("program", &ExecuteArgs::program), key("args", &ExecuteArgs::args),
                                          key("options", &ExecuteArgs::options)};
};

// Blocks until the child ends, which is why it runs as a task.
Result<Json> shell_execute(const CallerPage& page, const ExecuteArgs& args) {
  auto request = child_request("plugin:shell|execute", args.program, args.args, args.options, page);
  if (!request) return std::move(request).error();
  auto started = start_child(*request);
  if (!started) return std::move(started).error();
  // Both texts are built as the lines come, the service's error texts among the stderr lines in order.
  std::string out, err;
  proc::RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  // Each line gets its newline back as it is appended.
  options.on_stdout = [&out](std::string_view line) { out.append(line).push_back('\n'); };
  options.on_stderr = [&err](std::string_view line) { err.append(line).push_back('\n'); };
  // Sharing the stderr appender puts error texts among the stderr lines in the order they come.
  options.on_error = options.on_stderr;
  const proc::RunResult result = proc::run_to_end(*started, options);
  Json status = termination(result.end);
  // Lossy conversion keeps invalid bytes from breaking the JSON answer.
  status["stdout"] = text::lossy_utf8(out);
  status["stderr"] = text::lossy_utf8(err);
  return status;
}

struct SpawnArgs {
  std::string program;
  Json args;
  Json options;
  std::optional<std::uint64_t> on_event;
  static constexpr auto keys = std::tuple{key("program", &SpawnArgs::program), key("args", &SpawnArgs::args),
                                          key("options", &SpawnArgs::options), key("onEvent", &SpawnArgs::on_event)};
};

// Answers the child's pid at once; its output then goes to the page's channel until it ends. The child
// stays ours: the page can neither kill it nor write to it.
Result<Json> shell_spawn(const CallerPage& page, const SpawnArgs& args) {
  auto request = child_request("plugin:shell|spawn", args.program, args.args, args.options, page);
  if (!request) return std::move(request).error();
  auto started = start_child(*request);
  if (!started) return std::move(started).error();
  // The pid is read before the spawned child is moved into the task.
  const int pid = started->child.pid();
  // The page host is captured by reference, so it must outlive the child's run.
  runtime::spawn([spawned = std::make_shared<proc::Spawned>(std::move(*started)), &host = page.host,
                  number = page.number, channel = args.on_event.value_or(0)]() {
    auto send = [&](std::string_view event, Json payload) {
      const Json message{{"event", std::string(event)}, {"payload", std::move(payload)}};
      host.send_to_channel(number, channel, json::dump(message));
    };
    proc::RunOptions options;
    options.keep_stdout = 0;
    options.keep_stderr = 0;
    options.on_stdout = [&](std::string_view line) { send(CHILD_EVENT_STDOUT, text::lossy_utf8(line)); };
    options.on_stderr = [&](std::string_view line) { send(CHILD_EVENT_STDERR, text::lossy_utf8(line)); };
    options.on_error = [&](std::string_view text) { send(CHILD_EVENT_ERROR, std::string(text)); };
    const proc::RunResult result = proc::run_to_end(*spawned, options);
    // The terminated event is sent only when the run ended with the child's end.
    if (result.end.terminated) send(CHILD_EVENT_TERMINATED, termination(result.end));
  });
  // Answered before any output line can reach the channel.
  return Json(pid);
}

constexpr std::array event_group{
    on_loop(command<&event_listen>("plugin:event|listen")),
    on_loop(command<&event_unlisten>("plugin:event|unlisten")),
    on_loop(command<&event_emit>("plugin:event|emit")),
    on_loop(command<&event_emit_to>("plugin:event|emit_to")),
};
constexpr std::array app_group{
    on_loop(command<&app_name>("plugin:app|name")),
    on_loop(command<&app_version>("plugin:app|version")),
    on_loop(command<&app_identifier>("plugin:app|identifier")),
    on_loop(command<&app_shell_version>("plugin:app|shell_version")),
    on_loop(command<&app_bundle_type>("plugin:app|bundle_type")),
    on_loop(command<&app_listener>("plugin:app|register_listener")),
    on_loop(command<&app_listener>("plugin:app|remove_listener")),
};
constexpr std::array path_group{
    on_loop(command<&path_basename>("plugin:path|basename")),
    on_loop(command<&path_dirname>("plugin:path|dirname")),
    on_loop(command<&path_extname>("plugin:path|extname")),
    on_loop(command<&path_is_absolute>("plugin:path|is_absolute")),
    on_loop(command<&path_join>("plugin:path|join")),
    on_loop(command<&path_normalize>("plugin:path|normalize")),
    on_loop(command<&path_resolve>("plugin:path|resolve")),
    on_loop(command<&path_resolve_directory>("plugin:path|resolve_directory")),
};
constexpr std::array resources_group{on_loop(command<&resources_close>("plugin:resources|close"))};
// execute and spawn run as tasks, since starting either may run the interpreter probe.
constexpr std::array shell_group{
    on_loop(command<&shell_open>("plugin:shell|open")),
    as_task(command<&shell_execute>("plugin:shell|execute")),
    as_task(command<&shell_spawn>("plugin:shell|spawn")),
};

}  // namespace

// The groups the shell answers itself; the window and webview groups are the toolkit's. The image, menu
// and tray groups are not provided.
std::optional<std::span<const Builtin>> builtin_group(std::string_view group, PageHost& host) {
  if (group == "event") return event_group;
  if (group == "app") return app_group;
  if (group == "path") return path_group;
  if (group == "resources") return resources_group;
  if (group == "shell") return shell_group;
  // The toolkit's own answer is returned as is, absent group included.
  if (group == "window" || group == "webview") return host.toolkit_group(group);
  return std::nullopt;
}

bool open_target_allowed(std::string_view target) {
  std::size_t i = 0;
  // Only the first matching prefix is taken, and only these four schemes can pass.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.starts_with(prefix)) {
      i = prefix.size();
      break;
    }
  }
  if (i == 0 || i >= target.size()) return false;
  if (!is_word(next_code_point(target, i))) return false;
  // At least one byte must follow that character, and it must not be a newline: "tel:5" is
  // refused, "tel:12" allowed.
  return i < target.size() && target[i] != '\n';
}

}  // namespace corvane::shell
