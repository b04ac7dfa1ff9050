// The page side of the shell as seen by neutral code: events to the window's pages.
#pragma once

#include <string>

#include "shell/events.hpp"

namespace corvane::shell {

// Any thread. Events reach the pages of the window that listen to them: page_events() hands each to the
// target the window backend registered, on the event-loop thread.
shell::EventSink& page_events();

class PageEventTarget {
 public:
  virtual ~PageEventTarget() = default;
  // Event-loop thread. `json_payload` is JSON text.
  virtual void deliver_event(const std::string& name, const std::string& json_payload) = 0;
};

// Event-loop thread. Events emitted through page_events() reach `target` from now on; nullptr lets them
// reach no page. A target stays valid until it is replaced or cleared here: an event emitted before that
// but delivered after it finds whichever target is registered then.
void set_page_event_target(PageEventTarget* target);

}  // namespace corvane::shell
