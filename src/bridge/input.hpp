// Mouse, text and hotkey injection for the browser extension: the operations, the bodies of the three input
// routes, and the one thread that runs every injection request in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/input.hpp"

namespace corvane::bridge {

inline constexpr std::size_t UNICODE_CHUNK_UNITS = 64;
inline constexpr std::chrono::milliseconds UNICODE_CHUNK_PAUSE{10};
// How long the injection thread waits without a request before the backend gives back what it borrowed.
inline constexpr std::chrono::milliseconds INPUT_IDLE_AFTER{500};

struct HotkeyKey {
  std::string_view name;
  std::uint16_t virtual_key;
};
inline constexpr HotkeyKey HotkeyKeyTable[] = {
    {"v", 0x56},       {"alt", 0x12},   {"esc", 0x1B},   {"escape", 0x1B},    {"ctrl", 0x11},
    {"control", 0x11}, {"shift", 0x10}, {"enter", 0x0D}, {"backspace", 0x08},
};

// ASCII-lower-cased exact match in HotkeyKeyTable; no trimming.
std::optional<std::uint16_t> virtual_key_for_name(std::string_view name);

// Injection thread only (they use the backend and sleep between text chunks).
Status send_mouse_click(platform::InputBackend& input, double x, double y, std::optional<std::string_view> button);
Status send_unicode_text(platform::InputBackend& input, std::string_view text);
Status send_hotkey(platform::InputBackend& input, const std::vector<std::string>& names);

// Where the unicode chunks of a text end: chunks of at most 64 UTF-16 units, one unit shorter when the 64th
// would be the high half of a surrogate pair.
std::vector<std::size_t> unicode_chunk_sizes(std::u16string_view units);

// The saturating screen coordinate of a click: rounded half away from zero, NaN 0.
std::int32_t click_coordinate(double value);

// An injection request, ready to run on the injection thread.
using InputOperation = std::function<Status(platform::InputBackend&)>;

// The bodies of POST /input/click, /input/type and /input/hotkey: the operation, or the route's 400 text.
Result<InputOperation> read_click_request(std::string_view body);
Result<InputOperation> read_type_request(std::string_view body);
Result<InputOperation> read_hotkey_request(std::string_view body);

// One thread that owns the input backend and runs operations one at a time, in the order they were
// submitted, so that two texts never interleave and the chunk pauses never hold a network thread.
class InputQueue {
 public:
  using BackendFactory = std::function<std::unique_ptr<platform::InputBackend>()>;
  using Done = std::function<void(Status)>;

  // The backend is made on the queue's thread at its first operation.
  explicit InputQueue(BackendFactory factory = platform::make_input_backend);
  // Runs what is already queued, then stops the thread.
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Any thread. `done` runs on the injection thread with the outcome; an operation that throws counts as
  // failed with a text of its own.
  void submit(InputOperation operation, Done done);
  // Any thread but the injection thread: submit and wait.
  Status run(InputOperation operation);

 private:
  void loop();

  BackendFactory factory_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<InputOperation, Done>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's queue, on the platform backend; started on first use.
InputQueue& input_queue();

}  // namespace corvane::bridge
