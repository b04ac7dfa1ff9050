// What a command body gets from the shell besides its arguments.
#pragma once

#include <filesystem>

#include "platform/dialogs.hpp"
#include "shell/events.hpp"
#include "shell/states.hpp"

namespace corvane::shell {

struct AppHandle {
  EventSink* events = nullptr;
  StateRegistry* states = nullptr;
  platform::Dialogs* dialogs = &platform::no_dialogs();
  std::filesystem::path resource_dir;  // the running executable's folder
};

}  // namespace corvane::shell
