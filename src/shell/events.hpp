// Events to the page: emitted by name with a JSON payload from any thread, delivered on the event-loop
// thread to the pages that listen through an allowed event listen call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. `json_payload` is JSON text. Answers an error text when the event cannot be sent.
  virtual std::optional<std::string> emit(std::string_view name, std::string json_payload) = 0;
};

}  // namespace corvane::shell
