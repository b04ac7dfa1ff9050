// The page side of the shell as seen by neutral code: events to the window's pages.
#pragma once

#include "shell/events.hpp"

namespace corvane::shell {

// Any thread. Events reach the pages of the window that listen to them.
shell::EventSink& page_events();

}  // namespace corvane::shell
