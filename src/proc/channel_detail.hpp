// The channel between a child's pipe threads and its receiver; shared by the child-process service and
// the receiver, not for use elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/channel.hpp"

namespace corvane::proc {

// Batches held between the pipe threads and the receiver, bounded in count and in bytes: a full channel
// holds the readers, and a full pipe then holds the child, so a slow receiver slows the child instead of
// growing memory. One batch always fits, however long its line.
inline constexpr std::size_t kChannelItems = 256;
inline constexpr std::size_t kChannelBytes = 128 * 1024;

namespace detail {

// One entry of the channel: the whole lines of one read (their bytes and where each lies), or one other
// event (its text in `bytes`).
struct Item {
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  ChildEvent::Kind kind = ChildEvent::Kind::stdout_line;
  std::string bytes;
  std::vector<Span> lines;
  std::optional<int> exit_code;
  std::optional<int> signal;

  bool has_lines() const { return kind == ChildEvent::Kind::stdout_line || kind == ChildEvent::Kind::stderr_line; }
  std::size_t count() const { return has_lines() ? lines.size() : 1; }
  std::string_view at(std::size_t i) const {
    if (!has_lines()) return bytes;
    return std::string_view(bytes).substr(lines[i].at, lines[i].size);
  }
  std::size_t weight() const { return bytes.size() + lines.size() * sizeof(Span); }
};

struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> queue;
  std::size_t bytes = 0;  // weight of the queued items
  bool closed = false;    // the receiver is gone: pushes are discarded
  bool ended = false;     // nothing more will be pushed

  // The receiver's side, touched only by the thread that receives: the item being handed out.
  Item current;
  std::size_t cursor = 0;  // the next unread event of `current`

  // With the mutex held.
  bool full() const { return !queue.empty() && (queue.size() >= kChannelItems || bytes >= kChannelBytes); }
  // A held reader is let go only once half the channel is free again, so that the threads hand batches over
  // in runs instead of one wake-up each.
  bool half_free() const { return queue.size() <= kChannelItems / 2 && bytes <= kChannelBytes / 2; }

  // In order; blocks while the channel is full. False when the receiver closed it (the rest is dropped).
  bool push_all(std::vector<Item>& items) {
    std::unique_lock lock(mutex);
    for (auto& item : items) {
      if (full()) {
        changed.notify_all();
        changed.wait(lock, [&] { return closed || !full(); });
      }
      if (closed) return false;
      bytes += item.weight();
      queue.push_back(std::move(item));
    }
    changed.notify_all();
    return true;
  }

  bool push(Item item) {
    std::vector<Item> one;
    one.push_back(std::move(item));
    return push_all(one);
  }

  // With the mutex held: whether a reader has something to take (an event, or the end).
  bool readable() const { return !queue.empty() || ended || closed; }

  // With the mutex held, once readable(): moves the front item into `current`; false at the end.
  bool take() {
    if (queue.empty()) return false;
    current = std::move(queue.front());
    cursor = 0;
    queue.pop_front();
    bytes -= current.weight();
    if (half_free()) changed.notify_all();  // a reader thread may be waiting for room
    return true;
  }

  // Makes sure `current` has an unread event, waiting up to `deadline` (none: for ever).
  EventReceiver::Wait advance(const std::chrono::steady_clock::time_point* deadline) {
    if (cursor < current.count()) return EventReceiver::Wait::event;
    std::unique_lock lock(mutex);
    if (deadline == nullptr) {
      changed.wait(lock, [&] { return readable(); });
    } else if (!changed.wait_until(lock, *deadline, [&] { return readable(); })) {
      return EventReceiver::Wait::timeout;
    }
    // Empty line batches are never pushed, so a taken item always has an event.
    return take() ? EventReceiver::Wait::event : EventReceiver::Wait::end;
  }

  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      queue.clear();
      bytes = 0;
      changed.notify_all();
    }
    current = Item();
    cursor = 0;
  }
};

}  // namespace detail
}  // namespace corvane::proc
