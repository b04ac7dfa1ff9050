// Synthetic mouse and keyboard input for the desktop session, as neutral code sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::platform {

// One key of the hotkey table, named by its Windows virtual-key code (the backend maps it to its own key).
struct KeyEvent {
  std::uint16_t virtual_key = 0;
  bool down = true;
};

// How far one batch of events got: the records that reached the input stream, and, when not all did, the
// system's reason (empty when the platform gives none).
struct Injected {
  std::size_t records = 0;
  std::string reason;
};

// The desktop's input stream. Not thread-safe: one thread (the injection thread) makes every call, and the
// backend's connection to the desktop belongs to that thread.
class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // Puts the pointer at x, y in screen pixels, unscaled. The error text is the system's reason alone.
  virtual Status move(std::int32_t x, std::int32_t y) = 0;
  // Down then up of the left or right button wherever the pointer is: 2 records, sent as one batch.
  virtual Injected buttons(bool right) = 0;
  // The events in order as one batch: 1 record each.
  virtual Injected keys(const std::vector<KeyEvent>& events) = 0;
  // Down then up for each UTF-16 unit in order: 2 records per unit. A chunk never ends inside a surrogate
  // pair.
  virtual Injected unicode_chunk(std::u16string_view units) = 0;
  // Called once the injection thread has had no request for a while: state the backend borrowed to type (a
  // key mapping, say) goes back now that every client has long seen the events that needed it.
  virtual void idle() {}
};

// The platform's backend. It connects to the desktop on first use, from the thread that calls it.
std::unique_ptr<InputBackend> make_input_backend();

}  // namespace corvane::platform
