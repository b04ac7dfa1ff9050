// One call from the page, as one record from the message that brought it to the command that answers it:
// the head decodes into it, the router adds where it came from and whom to answer, and the dispatch and
// the built-in groups read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace corvane::shell {

// Called exactly once per handled call, from any thread.
using Responder = std::function<void(Reply)>;

struct PageCall {
  // From the head. The invoke key is the run's, as the page API sent it; it names no command.
  std::string invoke_key;
  std::uint64_t id = 0;
  std::string command;  // a built-in key "plugin:<group>|<command>" or an own command's name
  bool bytes = false;   // the page sent an ArrayBuffer / typed array
  // The payload's JSON text (nothing of use when `bytes`). A view into the message, valid during the
  // routing only: it is copied only for a call that runs.
  std::string_view payload;

  // Added by the protocol.
  std::string page_uri;  // the last committed main-frame URI
  std::string window_label = "main";
  std::string webview_label = "main";
  Responder respond;  // exactly once; any thread
};

}  // namespace corvane::shell
