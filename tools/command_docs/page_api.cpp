// The page API's own surface in corvane.d.ts (CorvaneApi, the child events): written from the table below
// and checked against what the program injects, the page scripts as built (config/page_api.js and the
// shell plug-in's script) and the event names the shell sends a child's channel. A member added to,
// renamed in or dropped from a script, or a function that takes another number of parameters, stops the
// reference from being written until the table says the same.
#include "page_api.hpp"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <vector>

#include "config/api_scripts.hpp"
#include "shell/builtins.hpp"

namespace corvane::docs {

namespace {

// Every mismatch or unreadable stretch of script ends in this exception, so page_api_typescript
// writes nothing unless all the checks pass.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// A member of the API: its path ("event.listen"), how many parameters the script's function takes (-1: an
// object of members), and its declaration lines (one per overload), each with its doc comment if any.
struct ApiMember {
  std::string_view path;
  // A value of -1 marks a group such as "event", whose members follow in the table as dotted
  // paths; the count is compared with the script's, so overloads in `lines` never change it.
  int parameters;
  std::vector<std::string_view> lines;
};

const std::vector<ApiMember>& api_members() {
  // The order matters: each group entry must come before its dotted members and right after them,
  // because page_api_typescript opens the group's brace at that entry and closes it at the next
  // undotted member or group.
  static const std::vector<ApiMember> members{
      {"invoke",
       2,
       {"/** Calls a command; the promise rejects with the error text itself, a string. */",
        "invoke<C extends CommandName>(command: C, ...args: InvokeArgs<C>): Promise<Commands[C][\"answer\"]>;",
        "/** Calls a built-in key, \"plugin:<group>|<command>\" (page-api.md lists them). */",
        "invoke(command: `plugin:${string}|${string}`, args?: unknown): Promise<unknown>;"}},
      {"event", -1, {}},
      {"event.listen",
       2,
       {"/** Answers the function that stops listening. */", "listen<E extends keyof Events>(", "  event: E,",
        "  handler: (message: EventMessage<Events[E]>) => void,", "): Promise<() => Promise<null>>;",
        "listen(event: string, handler: (message: EventMessage<unknown>) => void): Promise<() => Promise<null>>;"}},
      {"event.unlisten", 2, {"unlisten(event: string, id: number): Promise<null>;"}},
      {"event.emit", 2, {"emit(event: string, payload?: unknown): Promise<null>;"}},
      {"event.emitTo",
       3,
       {"/** `target` is \"main\", the only window. */",
        "emitTo(target: string, event: string, payload?: unknown): Promise<null>;"}},
      {"convertFileSrc",
       1,
       {"/** A corvane-file: address of a local file, for fetch and <img> (not for <video> or <audio>). */",
        "convertFileSrc(path: string): string;"}},
      {"channel",
       1,
       {"/** A number under which the native side can send messages to `handler` while this page lives. */",
        "channel(handler: (message: unknown) => void): number;"}},
      {"shell", -1, {}},
      {"shell.open", 2, {"open(path: string, openWith?: string): Promise<null>;"}},
      {"shell.execute",
       3,
       {"execute(", "  program: string,", "  args?: string[],", "  options?: ChildOptions,",
        "): Promise<{ code: number | null; signal: number | null; stdout: string; stderr: string }>;"}},
      {"shell.spawn",
       4,
       {"/** Answers the child's process id; its output then goes to `onEvent`. */",
        "spawn(program: string, args?: string[], options?: ChildOptions, onEvent?: (event: ChildEvent) => void): "
        "Promise<number>;"}},
  };
  return members;
}

// ---- reading the scripts ------------------------------------------------------------------------

class Script {
 public:
  // Only a view is kept, so the script text must outlive the Script.
  explicit Script(std::string_view text) : text_(text) {}

  // The members of the object literal that starts at the first "{" after `anchor`, by path.
  std::map<std::string, int> object_after(std::string_view anchor, std::string_view prefix) {
    std::size_t at = text_.find(anchor);
    if (at == std::string_view::npos) refuse(fmt::format("the page script has no \"{}\"", anchor));
    // The anchors passed in end with "{", so the object read is the one the anchor opens.
    at_ = text_.find('{', at);
    std::map<std::string, int> out;
    read_object(std::string(prefix), out);
    return out;
  }

 private:
  // Whitespace and "//" comments are skipped in a loop, so several comment lines in a row are all
  // passed.
  void blank() {
    for (;;) {
      while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
      if (text_.substr(at_, 2) != "//") return;
      at_ = text_.find('\n', at_);
      if (at_ == std::string_view::npos) at_ = text_.size();
    }
  }

  // An empty result means no identifier starts here; read_object refuses on it, parameter_list
  // just does not count it.
  std::string_view word() {
    blank();
    std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '$')) {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  void expect(char c) {
    blank();
    if (at_ >= text_.size() || text_[at_] != c)
      refuse(fmt::format("the page script reads oddly near \"{}\"", text_.substr(at_, 40)));
    ++at_;
  }

  // Past one balanced expression, up to the "," or closing bracket that ends it.
  void skip_value() {
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\'' || c == '"' || c == '`') {
        for (++at_; at_ < text_.size() && text_[at_] != c; ++at_) {
          if (text_[at_] == '\\') ++at_;
        }
        ++at_;
        continue;
      }
      if (text_.substr(at_, 2) == "//") {
        blank();
        continue;
      }
      if (c == '{' || c == '(' || c == '[') ++depth;
      if (c == '}' || c == ')' || c == ']') {
        if (depth == 0) return;
        --depth;
      }
      if (c == ',' && depth == 0) return;
      ++at_;
    }
  }

  // Each name between the parentheses counts once: "(event, handler)" gives 2, "()" gives 0; at_
  // ends past the ")".
  int parameter_list() {
    expect('(');
    int count = 0;
    for (;;) {
      std::string_view name = word();
      if (!name.empty()) ++count;
      blank();
      if (text_[at_] == ')') break;
      expect(',');
    }
    ++at_;
    return count;
  }

  // The parameters of `function name(…)` declared in the script.
  int declared_function(std::string_view name) {
    // The search starts from the top of the text, so the reading position is saved and put back
    // for read_object to go on after the identifier.
    const std::size_t saved = at_;
    at_ = text_.find(fmt::format("function {}(", name));
    if (at_ == std::string_view::npos) refuse(fmt::format("the page script declares no function {}", name));
    // Nine is the length of "function ", so at_ lands on the "(" that parameter_list expects.
    at_ += 9 + name.size();
    const int count = parameter_list();
    at_ = saved;
    return count;
  }

  // A member's value takes one of three forms: a nested object, recorded as -1 and read with the
  // path as prefix ("event" then "event.listen"); an inline function expression, counted from its
  // own parameters; or an identifier, counted from the function of that name declared in the
  // script.
  void read_object(const std::string& prefix, std::map<std::string, int>& out) {
    expect('{');
    for (;;) {
      blank();
      if (text_[at_] == '}') {
        ++at_;
        return;
      }
      const std::string name(word());
      if (name.empty()) refuse(fmt::format("the page script reads oddly near \"{}\"", text_.substr(at_, 40)));
      const std::string path = prefix.empty() ? name : prefix + "." + name;
      expect(':');
      blank();
      if (text_[at_] == '{') {
        out[path] = -1;
        read_object(path, out);
      } else {
        std::string_view value = word();
        if (value == "function") {
          word();  // an optional name
          out[path] = parameter_list();
        } else {
          out[path] = declared_function(value);
        }
        // This passes the rest of the value, such as an inline function's body, up to the comma or
        // closing brace.
        skip_value();
      }
      blank();
      // The comma is optional, so a trailing comma before "}" is accepted.
      if (text_[at_] == ',') ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void check_against_scripts() {
  std::map<std::string, int> found = Script(config::shell_api_script()).object_after("const api = {", "");
  // The shell plug-in's members are read under the "shell" prefix and merged into the same map.
  for (auto& [path, count] : Script(config::shell_plugin_api_script()).object_after("api.shell = {", "shell")) {
    found[path] = count;
  }
  // Only members are recorded by object_after, so the group itself is added here to match the
  // table's "shell" entry.
  found["shell"] = -1;
  std::map<std::string, int> declared;
  for (const ApiMember& member : api_members()) declared[std::string(member.path)] = member.parameters;
  // The comparison runs both ways: here every scripted member must be in the table with the same
  // count, below every table entry must be in a script.
  for (const auto& [path, count] : found) {
    auto at = declared.find(path);
    if (at == declared.end()) refuse(fmt::format("the page API has {}, which corvane.d.ts would not declare", path));
    if (at->second != count) {
      refuse(
          fmt::format("the page API's {} takes {} parameters, corvane.d.ts would declare {}", path, count, at->second));
    }
  }
  for (const auto& [path, count] : declared) {
    if (!found.count(path)) refuse(fmt::format("corvane.d.ts would declare {}, which the page API lacks", path));
  }
}

}  // namespace

std::string page_api_typescript() {
  // The check comes first, so no text is ever written from a table that disagrees with the
  // scripts.
  check_against_scripts();
  std::string out;
  // The event names come from the shell's own constants, so the union follows whatever the shell
  // sends a child's channel.
  out += fmt::format(
      "/** What `shell.spawn`'s handler receives: an output line, an error text, or the child's end. */\n"
      "export type ChildEvent =\n"
      "  | {{ event: \"{}\" | \"{}\" | \"{}\"; payload: string }}\n"
      "  | {{ event: \"{}\"; payload: {{ code: number | null; signal: number | null }} }};\n\n",
      shell::CHILD_EVENT_STDOUT, shell::CHILD_EVENT_STDERR, shell::CHILD_EVENT_ERROR, shell::CHILD_EVENT_TERMINATED);
  out +=
      "/** Only `sidecar` is read: true to start one of the program's sidecars by its name. */\n"
      "export interface ChildOptions {\n"
      "  sidecar?: boolean;\n"
      "}\n\n"
      "export interface CorvaneApi {\n";
  // The name of the group whose brace is still open, or empty; close_group writes "  };" only when
  // one is.
  std::string open_group;
  auto close_group = [&] {
    if (!open_group.empty()) out += "  };\n";
    open_group.clear();
  };
  for (const ApiMember& member : api_members()) {
    const std::size_t dot = member.path.find('.');
    if (member.parameters < 0) {
      close_group();
      open_group = member.path;
      out += fmt::format("  {}: {{\n", member.path);
      continue;
    }
    // An undotted member ends any open group. Traced: "event" writes "  event: {", its dotted
    // members follow at four spaces, and "convertFileSrc" first closes the group with "  };".
    if (dot == std::string_view::npos) close_group();
    const std::string indent = dot == std::string_view::npos ? "  " : "    ";
    for (std::string_view line : member.lines) out += indent + std::string(line) + "\n";
  }
  // The table ends inside the "shell" group, so its brace is closed here.
  close_group();
  out += "}\n";
  return out;
}

}  // namespace corvane::docs
