#include "bridge/input.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <future>
#include <limits>

#include "bridge/answers.hpp"
#include "bridge/handlers.hpp"
#include "bridge/records.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace corvane::bridge {
namespace {

// The extension's count text; the platform's reason, which the extension has no use for, goes to the log.
std::string sent_text(std::string_view what, const platform::Injected& sent, std::size_t expected) {
  std::string out = fmt::format("SendInput {} sent {} of {}", what, sent.records, expected);
  if (!sent.reason.empty()) logf("[input] {}: {}", out, sent.reason);
  return out;
}

// A body that is not JSON, or not an object, has no members.
Json body_object(std::string_view body) {
  Json parsed = read_json_value_body(body);
  return parsed.is_object() ? parsed : Json::object();
}

double coordinate_member(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number()) return -1;
  return it->get<double>();
}

}  // namespace

std::optional<std::uint16_t> virtual_key_for_name(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  for (const HotkeyKey& key : HotkeyKeyTable) {
    if (key.name == lower) return key.virtual_key;
  }
  return std::nullopt;
}

std::int32_t click_coordinate(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  // Clamp before the cast: converting an out-of-range double is undefined.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

Status send_mouse_click(platform::InputBackend& input, double x, double y, std::optional<std::string_view> button) {
  bool right = text::ascii_lower(button.value_or("left")) == "right";
  if (auto moved = input.move(click_coordinate(x), click_coordinate(y)); !moved) {
    return fail(fmt::format("SetCursorPos failed: {}", moved.error().message));
  }
  platform::Injected sent = input.buttons(right);
  if (sent.records != 2) return fail(sent_text("mouse", sent, 2));
  return {};
}

std::vector<std::size_t> unicode_chunk_sizes(std::u16string_view units) {
  std::vector<std::size_t> sizes;
  std::size_t at = 0;
  while (at < units.size()) {
    std::size_t n = std::min(UNICODE_CHUNK_UNITS, units.size() - at);
    // Never leave the high half of a pair at the end of a chunk: it could not be typed on its own.
    char16_t last = units[at + n - 1];
    if (n == UNICODE_CHUNK_UNITS && last >= 0xD800 && last <= 0xDBFF) --n;
    sizes.push_back(n);
    at += n;
  }
  return sizes;
}

Status send_unicode_text(platform::InputBackend& input, std::string_view text) {
  std::u16string units = text::to_utf16(text);
  std::size_t at = 0;
  for (std::size_t n : unicode_chunk_sizes(units)) {
    std::u16string_view chunk(units.data() + at, n);
    at += n;
    platform::Injected sent = input.unicode_chunk(chunk);
    if (sent.records != 2 * n) return fail(sent_text("keyboard", sent, 2 * n));
    std::this_thread::sleep_for(UNICODE_CHUNK_PAUSE);
  }
  return {};
}

Status send_hotkey(platform::InputBackend& input, const std::vector<std::string>& names) {
  std::vector<std::uint16_t> codes;
  for (const std::string& name : names) {
    auto code = virtual_key_for_name(name);
    if (!code) return fail(fmt::format("Unsupported hotkey key: {}", name));
    codes.push_back(*code);
  }
  if (codes.empty()) return fail("hotkey keys are required");
  std::vector<platform::KeyEvent> events;
  for (std::uint16_t code : codes) events.push_back({code, true});
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) events.push_back({*it, false});
  platform::Injected sent = input.keys(events);
  if (sent.records != events.size()) return fail(sent_text("hotkey", sent, events.size()));
  return {};
}

Result<InputOperation> read_click_request(std::string_view body) {
  Json object = body_object(body);
  double x = coordinate_member(object, "x");
  double y = coordinate_member(object, "y");
  if (x < 0 || y < 0) return fail(std::string(INPUT_CLICK_REQUIRED));
  std::optional<std::string> button;
  if (auto it = object.find("button"); it != object.end() && it->is_string()) button = it->get<std::string>();
  return InputOperation([x, y, button](platform::InputBackend& input) {
    return send_mouse_click(input, x, y, button ? std::optional<std::string_view>(*button) : std::nullopt);
  });
}

Result<InputOperation> read_type_request(std::string_view body) {
  Json object = body_object(body);
  auto it = object.find("text");
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return fail(std::string(INPUT_TEXT_REQUIRED));
  }
  return InputOperation(
      [text = it->get<std::string>()](platform::InputBackend& input) { return send_unicode_text(input, text); });
}

Result<InputOperation> read_hotkey_request(std::string_view body) {
  Json object = body_object(body);
  std::vector<std::string> names;
  if (auto it = object.find("keys"); it != object.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
  }
  if (names.empty()) return fail(std::string(INPUT_KEYS_REQUIRED));
  return InputOperation(
      [names = std::move(names)](platform::InputBackend& input) { return send_hotkey(input, names); });
}

InputQueue::InputQueue(BackendFactory factory) : factory_(std::move(factory)), thread_([this] { loop(); }) {}

InputQueue::~InputQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void InputQueue::submit(InputOperation operation, Done done) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(operation), std::move(done));
  }
  wake_.notify_one();
}

Status InputQueue::run(InputOperation operation) {
  std::promise<Status> outcome;
  auto future = outcome.get_future();
  submit(std::move(operation), [&outcome](Status status) { outcome.set_value(std::move(status)); });
  return future.get();
}

void InputQueue::loop() {
  std::unique_ptr<platform::InputBackend> backend;
  bool busy_since_idle = false;
  for (;;) {
    std::pair<InputOperation, Done> job;
    {
      std::unique_lock lock(mutex_);
      auto ready = [this] { return stopping_ || !queue_.empty(); };
      if (busy_since_idle && !wake_.wait_for(lock, INPUT_IDLE_AFTER, ready) && backend) {
        busy_since_idle = false;
        lock.unlock();
        backend->idle();
        lock.lock();
      }
      wake_.wait(lock, ready);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    busy_since_idle = true;
    Status status;
    try {
      if (!backend) backend = factory_();
      status = job.first(*backend);
    } catch (const std::exception& e) {
      log_line(fmt::format("[input] injection request failed: {}", e.what()));
      status = fail(fmt::format("input injection failed: {}", e.what()));
    } catch (...) {
      log_line("[input] injection request failed");
      status = fail("input injection failed");
    }
    if (job.second) job.second(std::move(status));
  }
}

InputQueue& input_queue() {
  static InputQueue queue;
  return queue;
}

namespace {

// The handler waits for its turn on the injection thread; it runs on a worker, never on the socket's thread.
FlowBridgeAnswer answer_input(Result<InputOperation> operation) {
  if (!operation) return error_answer(STATUS_BAD_REQUEST, operation.error().message);
  Status status = input_queue().run(std::move(*operation));
  if (!status) return error_answer(STATUS_INTERNAL_ERROR, status.error().message);
  return json_answer(STATUS_OK, Json{{"success", true}});
}

}  // namespace

FlowBridgeAnswer handle_input_click(const FlowBridgeRequest& request) {
  return answer_input(read_click_request(request.body));
}
FlowBridgeAnswer handle_input_type(const FlowBridgeRequest& request) {
  return answer_input(read_type_request(request.body));
}
FlowBridgeAnswer handle_input_hotkey(const FlowBridgeRequest& request) {
  return answer_input(read_hotkey_request(request.body));
}

}  // namespace corvane::bridge
