// The shell's built-in command groups (event, app, path, window, webview, resources and the child-process
// plug-in `shell`): tables in the same command form as the program's own commands, with one reader, one
// error path and one answer writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/access.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_call.hpp"

namespace corvane::shell {

// The events `plugin:shell|spawn` sends a child's channel, each `{event, payload}`: an output line of each
// stream, an error text, and the child's end ({code, signal}).
inline constexpr std::string_view CHILD_EVENT_STDOUT = "Stdout";
inline constexpr std::string_view CHILD_EVENT_STDERR = "Stderr";
inline constexpr std::string_view CHILD_EVENT_ERROR = "Error";
inline constexpr std::string_view CHILD_EVENT_TERMINATED = "Terminated";

// One built-in command and the thread it runs on.
struct Builtin {
  CommandEntry entry;         // named by its whole key, "plugin:<group>|<command>"
  bool on_event_loop = true;  // answered at once on the event-loop thread; else a task of its own
};

constexpr Builtin on_loop(CommandEntry entry) { return {entry, true}; }
constexpr Builtin as_task(CommandEntry entry) { return {entry, false}; }

// What the built-in groups need of the window and the toolkit. Event-loop thread only, except
// send_to_channel and page_number.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Event names of the current page that native events may reach; reset when the page changes.
  virtual void listen(const std::string& event, std::uint64_t handler) = 0;
  virtual void unlisten(const std::string& event, std::uint64_t handler) = 0;
  // The commands of a group that the toolkit answers (window, webview); empty for any other group.
  virtual std::span<const Builtin> toolkit_group(std::string_view group) = 0;
  // Hands an address to the system's default handler.
  virtual Status open_default(const std::string& target) = 0;
  // Any thread but the event-loop thread. A message for one of the current page's channels (the output of
  // a spawned child); dropped when the page that opened the channel is gone. It may wait until the page
  // has taken earlier messages of the channel, which holds back whoever produces them.
  virtual void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) = 0;
  // Any thread. The current page's number, changed at every committed navigation.
  virtual std::uint64_t page_number() const = 0;
};

// Identity answered by the app group; its identifier is config::APP_IDENTIFIER, which also names the
// web view's folders.
inline constexpr std::string_view APP_NAME = "Corvane";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view SHELL_VERSION = "0.1.0";

// The open rule: `^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+` with \w a Unicode word character.
bool open_target_allowed(std::string_view target);

// The commands of a built-in group (the toolkit's for window and webview); nullopt for a group the shell
// does not provide (image, menu, tray).
std::optional<std::span<const Builtin>> builtin_group(std::string_view group, PageHost& host);

}  // namespace corvane::shell
