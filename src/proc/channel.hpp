// The receiving end of a child's output: its events, handed over in batches of lines so that a chatty
// child costs no copy per line.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::proc {

struct ChildEvent {
  enum class Kind { stdout_line, stderr_line, error, terminated };
  Kind kind = Kind::stdout_line;
  std::string data;              // line bytes without "\n" (may be invalid UTF-8), or the error text
  std::optional<int> exit_code;  // terminated: absent when the child died by a signal
  std::optional<int> signal;     // terminated: the signal that ended it
};

namespace detail {
struct Channel;
struct Item;
}  // namespace detail

// What one read of a pipe delivered: lines of one stream in arrival order, or one other event (an error
// text, the termination). The views point into the receiver's own buffer and stay valid until the next
// call on that receiver, so a chatty child costs no copy per line.
class EventBatch {
 public:
  ChildEvent::Kind kind() const;
  // The lines of a line batch; 1 for the other kinds.
  std::size_t size() const { return last_ - first_; }
  // Line `i` without "\n" (possibly invalid UTF-8), or the error text.
  std::string_view operator[](std::size_t i) const;
  // Line `i` as a text of its own: taken over, not copied, when it is the batch's only line (a reply read
  // in one piece); the batch's lines are not to be looked at afterwards.
  std::string take(std::size_t i);
  std::optional<int> exit_code() const;
  std::optional<int> signal() const;

 private:
  friend class EventReceiver;
  detail::Item* item_ = nullptr;
  std::size_t first_ = 0;
  std::size_t last_ = 0;
};

// The receiving end of a child's events. Move-only. Termination is the last event, after every output
// line; after it (or when the child's streams end without one) next() gives nullopt.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::Channel> channel);
  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();  // closes

  // Blocks until the next event; nullopt at end of stream.
  std::optional<ChildEvent> next();
  enum class Wait { event, end, timeout };
  // Waits at most `timeout`; `event` is filled when the result is Wait::event.
  Wait next_for(std::chrono::milliseconds timeout, ChildEvent& event);
  // The same with a fixed end, so that one bound can span several events.
  Wait next_until(std::chrono::steady_clock::time_point deadline, ChildEvent& event);
  // The events still unread of the next batch, without copying them out; the same order as next().
  Wait next_batch(EventBatch& batch);
  Wait next_batch_until(std::chrono::steady_clock::time_point deadline, EventBatch& batch);
  // Drops queued events; the readers keep draining the child's pipes so it never blocks.
  void close();
  bool valid() const { return channel_ != nullptr; }

 private:
  Wait take_batch(const std::chrono::steady_clock::time_point* deadline, EventBatch& batch);
  std::shared_ptr<detail::Channel> channel_;
};

}  // namespace corvane::proc
