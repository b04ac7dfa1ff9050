// Every call from the page passes here: the access check, then the shell's built-in command groups
// (event, app, path, window, webview, resources and the child-process plug-in `shell`) or the
// program's own command dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/access.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatch.hpp"

namespace corvane::shell {

// What the built-in groups need of the window and the toolkit. Event-loop thread only, except
// send_to_channel.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Event names of the current page that native events may reach; reset when the page changes.
  virtual void listen(const std::string& event, std::uint64_t handler) = 0;
  virtual void unlisten(const std::string& event, std::uint64_t handler) = 0;
  // The window and webview groups are answered from the toolkit: nullopt for a command the group
  // does not have.
  virtual std::optional<Reply> window_call(std::string_view command, const Json& args) = 0;
  virtual std::optional<Reply> webview_call(std::string_view command, const Json& args) = 0;
  // Hands an address to the system's default handler.
  virtual Status open_default(const std::string& target) = 0;
  // Any thread. A message for one of the current page's channels (the output of a spawned child);
  // dropped when the page that opened the channel is gone.
  virtual void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) = 0;
  // The current page's number, changed at every committed navigation.
  virtual std::uint64_t page_number() const = 0;
};

struct PageCall {
  std::string key;  // a built-in key "plugin:<group>|<command>" or an own command's name
  bool bytes = false;
  std::string payload_json;
  std::string page_uri;  // the last committed main-frame URI
  std::string window_label = "main";
  std::string webview_label = "main";
  Responder respond;  // exactly once; any thread
};

// Identity answered by the app group.
inline constexpr std::string_view APP_NAME = "Corvane";
inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view APP_IDENTIFIER = "com.harborlane.desktop";
inline constexpr std::string_view SHELL_VERSION = "0.1.0";

// The open rule: `^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+` with \w a Unicode word character.
bool open_target_allowed(std::string_view target);

class PageCallRouter {
 public:
  PageCallRouter(config::AccessAuthority authority, Catalogue catalogue, AppHandle& app, PageHost& host)
      : authority_(std::move(authority)), catalogue_(catalogue), app_(app), host_(host) {}

  // Event-loop thread (the caller has checked the invoke key).
  void handle(PageCall call);

  const config::AccessAuthority& authority() const { return authority_; }

 private:
  void builtin(const config::AccessDecision& decision, PageCall& call);
  config::AccessAuthority authority_;
  Catalogue catalogue_;
  AppHandle& app_;
  PageHost& host_;
};

}  // namespace corvane::shell
