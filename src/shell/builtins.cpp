#include "shell/builtins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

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
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
  for (int k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += extra + 1;
  return c;
}

// \w of a Unicode regular expression: letters, marks, digits and connector punctuation. Outside
// ASCII the punctuation and symbol blocks are excluded and everything else counts as a letter.
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c == 0xFFFD || text::is_white_space(c)) return false;
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return c == 0x203F || c == 0x2040 || c == 0x2054 || c == 0x200C || c == 0x200D;
  if (c >= 0x2190 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return c >= 0x3005 && c <= 0x3007;
  if (c >= 0xFE30 && c <= 0xFE4F) return c == 0xFE33 || c == 0xFE34 || (c >= 0xFE4D && c <= 0xFE4F);
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return c == 0xFF3F;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  return true;
}

std::string open_refusal() {
  return fmt::format("Scoped command argument at position 0 was found, but failed regex validation {}",
                     config::OPEN_PATTERN);
}

Json parse_args(const PageCall& call) {
  if (call.bytes) return Json();
  return json::parse(call.payload_json).value_or(Json());
}

// The well-known folders the page may resolve a path against.
Result<fs::path> base_directory(std::string_view name, const AppHandle& app) {
  const fs::path home = platform::home_dir().value_or(fs::path("/"));
  if (name == "home") return home;
  if (name == "temp") return fs::temp_directory_path();
  if (name == "cache") return platform::xdg_dir_or("XDG_CACHE_HOME", ".cache");
  if (name == "config") return platform::xdg_dir_or("XDG_CONFIG_HOME", ".config");
  if (name == "data") return platform::xdg_dir_or("XDG_DATA_HOME", ".local/share");
  if (name == "desktop") return home / "Desktop";
  if (name == "document") return home / "Documents";
  if (name == "download") {
    if (auto downloads = platform::default_downloads_dir()) return fs::path(*downloads);
    return home / "Downloads";
  }
  if (name == "picture") return home / "Pictures";
  if (name == "video") return home / "Videos";
  if (name == "audio") return home / "Music";
  if (name == "resource") return app.resource_dir;
  return fail(fmt::format("unknown directory {}", name));
}

Reply path_command(std::string_view command, const ArgReader& reader, const AppHandle& app) {
  auto paths = [&]() -> Result<std::vector<std::string>> {
    auto value = reader.value("paths");
    if (!value) return std::move(value).error();
    std::vector<std::string> out;
    if (!value->is_array()) return reader.reject("paths", "invalid type: expected a sequence of strings");
    for (const Json& item : *value) {
      if (!item.is_string()) return reader.reject("paths", "invalid type: expected a sequence of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  if (command == "join" || command == "resolve") {
    auto list = paths();
    if (!list) return std::move(list).error();
    fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
    for (const auto& piece : *list) joined /= piece;
    std::string out = joined.lexically_normal().string();
    return answer::text(out.empty() ? "." : out);
  }
  if (command == "resolve_directory") {
    auto directory = reader.text("directory");
    if (!directory) return std::move(directory).error();
    auto rest = reader.opt_text("path");
    if (!rest) return std::move(rest).error();
    auto base = base_directory(*directory, app);
    if (!base) return std::move(base).error();
    return answer::text((*base / rest->value_or("")).lexically_normal().string());
  }
  auto path_text = reader.text("path");
  if (!path_text) return std::move(path_text).error();
  const fs::path path(*path_text);
  if (command == "basename") {
    auto ext = reader.opt_text("ext");
    if (!ext) return std::move(ext).error();
    std::string name = path.filename().string();
    if (name.empty()) name = path.parent_path().filename().string();
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
      name.resize(name.size() - (*ext)->size());
    }
    return answer::text(name);
  }
  if (command == "dirname") {
    if (!path.has_parent_path()) return fail("Couldn't get the parent directory");
    return answer::text(path.parent_path().string());
  }
  if (command == "extname") {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return fail("Couldn't get the extension of the file");
    return answer::text(ext.substr(1));
  }
  if (command == "is_absolute") return answer::boolean(path.is_absolute());
  if (command == "normalize") {
    std::string out = path.lexically_normal().string();
    return answer::text(out.empty() ? "." : out);
  }
  return fail(fmt::format("Command {} not found", command));
}

// The child-process plug-in: execute and spawn run only what the selected scopes allow.
struct Program {
  fs::path path;        // what is started, unless it is the interpreter
  bool python = false;  // the system's Python, chosen when the child starts (the choice runs a probe)
};

Result<Program> scoped_program(const std::vector<const config::ScopeValue*>& allow, const std::string& name,
                               bool sidecar) {
  for (const config::ScopeValue* entry : allow) {
    if (!entry->is_object() || entry->value("name", Json()) != Json(name)) continue;
    if (entry->value("sidecar", false) != sidecar) {
      return fail("The scoped command was called with the improper sidecar flag set");
    }
    if (sidecar) {
      auto path = proc::resolve_sidecar(fs::path(name).filename().string());
      if (!path) return std::move(path).error();
      return Program{*path};
    }
    // There is no separate windowless interpreter here: both names run the system's Python.
    return Program{{}, true};
  }
  return fail(fmt::format("Scoped command {} not found", name));
}

struct ChildRequest {
  Program program;
  std::vector<std::string> args;
};

Result<ChildRequest> child_request(const ArgReader& reader, const Json& args,
                                   const std::vector<const config::ScopeValue*>& allow) {
  auto program = reader.text("program");
  if (!program) return std::move(program).error();
  bool sidecar = false;
  if (args.is_object() && args.contains("options") && args["options"].is_object()) {
    sidecar = args["options"].value("sidecar", Json(false)) == Json(true);
  }
  auto scoped = scoped_program(allow, *program, sidecar);
  if (!scoped) return std::move(scoped).error();
  ChildRequest request{std::move(*scoped), {}};
  if (args.is_object() && args.contains("args") && !args["args"].is_null()) {
    const Json& list = args["args"];
    if (list.is_string()) {
      request.args.push_back(list.get<std::string>());
    } else if (list.is_array()) {
      for (const Json& item : list) {
        if (!item.is_string()) return reader.reject("args", "invalid type: expected a sequence of strings");
        request.args.push_back(item.get<std::string>());
      }
    } else {
      return reader.reject("args", "invalid type: expected a sequence of strings");
    }
  }
  for (const auto& arg : request.args) {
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
    auto python = proc::python_interpreter();
    if (!python) return std::move(python).error();
    spawn.program = std::move(*python);
  }
  return proc::spawn(spawn);
}

Json termination(const proc::RunEnd& end) {
  Json out = Json::object();
  out["code"] = end.exit_code ? Json(*end.exit_code) : Json();
  out["signal"] = end.signal ? Json(*end.signal) : Json();
  return out;
}

void run_execute(ChildRequest request, Responder respond) {
  auto started = start_child(request);
  if (!started) {
    respond(std::move(started).error());
    return;
  }
  // Both texts are built as the lines come, the service's error texts among the stderr lines in order.
  std::string out, err;
  proc::RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  options.on_stdout = [&out](std::string_view line) { out.append(line).push_back('\n'); };
  options.on_stderr = [&err](std::string_view line) { err.append(line).push_back('\n'); };
  options.on_error = options.on_stderr;
  const proc::RunResult result = proc::run_to_end(*started, options);
  Json status = termination(result.end);
  status["stdout"] = text::lossy_utf8(out);
  status["stderr"] = text::lossy_utf8(err);
  respond(Reply(answer::value(status)));
}

void run_spawn(ChildRequest request, std::uint64_t page, std::uint64_t channel, PageHost& host,
               Responder respond) {
  auto started = start_child(request);
  if (!started) {
    respond(std::move(started).error());
    return;
  }
  respond(Reply(answer::value(Json(started->child.pid()))));
  // The child stays ours until it ends; the page can neither kill it nor write to it.
  auto send = [&](std::string_view event, Json payload) {
    const Json message{{"event", std::string(event)}, {"payload", std::move(payload)}};
    host.send_to_channel(page, channel, json::dump(message));
  };
  proc::RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  options.on_stdout = [&](std::string_view line) { send("Stdout", text::lossy_utf8(line)); };
  options.on_stderr = [&](std::string_view line) { send("Stderr", text::lossy_utf8(line)); };
  options.on_error = [&](std::string_view text) { send("Error", std::string(text)); };
  const proc::RunResult result = proc::run_to_end(*started, options);
  if (result.end.terminated) send("Terminated", termination(result.end));
}

}  // namespace

bool open_target_allowed(std::string_view target) {
  std::size_t i = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.starts_with(prefix)) {
      i = prefix.size();
      break;
    }
  }
  if (i == 0 || i >= target.size()) return false;
  if (!is_word(next_code_point(target, i))) return false;
  return i < target.size() && target[i] != '\n';
}

void PageCallRouter::handle(PageCall call) {
  const config::CallOrigin origin = config::classify_origin(authority_, call.page_uri);
  const config::AccessDecision decision =
      config::check_call(authority_, call.key, origin, call.window_label, call.webview_label);
  switch (decision.route) {
    case config::AccessDecision::Route::refused:
      call.respond(fail(decision.refusal));
      return;
    case config::AccessDecision::Route::builtin:
      builtin(decision, call);
      return;
    case config::AccessDecision::Route::own: {
      CommandCall own{call.key, call.bytes, std::move(call.payload_json), &app_, call.respond};
      if (!invoke_handler(catalogue_, own)) call.respond(fail(command_not_found(call.key)));
      return;
    }
  }
}

void PageCallRouter::builtin(const config::AccessDecision& decision, PageCall& call) {
  const std::string& group = decision.group;
  const std::string& command = decision.command;
  const Json args = parse_args(call);
  CommandPayload payload{call.bytes, args};
  const ArgReader reader(call.key, payload);
  const auto not_found = [&] { call.respond(fail(command_not_found(command))); };

  if (group == "event") {
    if (command == "listen") {
      auto event = reader.text("event");
      if (!event) return call.respond(std::move(event).error());
      auto handler = reader.opt_u64("handler");
      if (!handler) return call.respond(std::move(handler).error());
      host_.listen(*event, handler->value_or(0));
      return call.respond(Reply(answer::value(Json(handler->value_or(0)))));
    }
    if (command == "unlisten") {
      auto event = reader.text("event");
      if (!event) return call.respond(std::move(event).error());
      auto handler = reader.opt_u64("eventId");
      if (!handler) return call.respond(std::move(handler).error());
      host_.unlisten(*event, handler->value_or(0));
      return call.respond(Reply(answer::null()));
    }
    if (command == "emit" || command == "emit_to") {
      auto event = reader.text("event");
      if (!event) return call.respond(std::move(event).error());
      if (command == "emit_to") {
        // One window, one webview, both labelled "main": any other target reaches nobody.
        const Json target = args.value("target", Json());
        const Json label = target.is_object() ? target.value("label", Json()) : target;
        if (label != Json("main")) return call.respond(Reply(answer::null()));
      }
      const Json data = args.is_object() ? args.value("payload", Json()) : Json();
      if (app_.events != nullptr) {
        if (auto error = app_.events->emit(*event, json::dump(data))) return call.respond(fail(*error));
      }
      return call.respond(Reply(answer::null()));
    }
    return not_found();
  }
  if (group == "app") {
    if (command == "name") return call.respond(Reply(answer::text(APP_NAME)));
    if (command == "version") return call.respond(Reply(answer::text(APP_VERSION)));
    if (command == "identifier") return call.respond(Reply(answer::text(APP_IDENTIFIER)));
    if (command == "shell_version") return call.respond(Reply(answer::text(SHELL_VERSION)));
    // Not installed from a package format the shell knows.
    if (command == "bundle_type") return call.respond(Reply(answer::null()));
    // Application-level events (such as a mobile back button) never happen on the desktop.
    if (command == "register_listener" || command == "remove_listener") return call.respond(Reply(answer::null()));
    return not_found();
  }
  if (group == "path") {
    static constexpr std::string_view commands[]{"basename", "dirname", "extname", "is_absolute",
                                                 "join", "normalize", "resolve", "resolve_directory"};
    if (std::find(std::begin(commands), std::end(commands), command) == std::end(commands)) return not_found();
    try {
      return call.respond(path_command(command, reader, app_));
    } catch (const std::exception& e) {
      return call.respond(fail(e.what()));
    }
  }
  if (group == "window" || group == "webview") {
    auto reply = group == "window" ? host_.window_call(command, args) : host_.webview_call(command, args);
    if (!reply) return not_found();
    return call.respond(std::move(*reply));
  }
  if (group == "resources") {
    // The shell hands out no resources, so there is never anything to close.
    if (command == "close") return call.respond(Reply(answer::null()));
    return not_found();
  }
  if (group == "shell") {
    if (command == "open") {
      auto target = reader.text("path");
      if (!target) return call.respond(std::move(target).error());
      // The page's choice of program (`with`) is ignored: only the system's default handler opens.
      if (!open_target_allowed(*target)) return call.respond(fail(open_refusal()));
      auto opened = host_.open_default(*target);
      if (!opened) return call.respond(std::move(opened).error());
      return call.respond(Reply(answer::null()));
    }
    if (command == "execute" || command == "spawn") {
      auto request = child_request(reader, args, config::scope_allow_list(authority_, decision.entries, group));
      if (!request) return call.respond(std::move(request).error());
      if (command == "execute") {
        runtime::spawn([request = std::move(*request), respond = call.respond]() mutable {
          run_execute(std::move(request), std::move(respond));
        });
        return;
      }
      auto channel = reader.opt_u64("onEvent");
      if (!channel) return call.respond(std::move(channel).error());
      runtime::spawn([request = std::move(*request), page = host_.page_number(), channel = channel->value_or(0),
                      &host = host_, respond = call.respond]() mutable {
        run_spawn(std::move(request), page, channel, host, std::move(respond));
      });
      return;
    }
    return not_found();
  }
  // The image, menu and tray groups are not provided.
  call.respond(fail(fmt::format("plugin {} not found", group)));
}

}  // namespace corvane::shell
