// The child-process service: programs and sidecars started with an argv vector (never a shell), their
// output delivered as events, stdin writes and kill.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/regular_files.hpp"

namespace corvane::proc {

// An output line longer than this comes in pieces of this size, so that a child that never ends its line
// cannot grow our memory without bound. Far above any real line (a preview image answer is a few MiB).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

struct ChildEvent {
  enum class Kind { stdout_line, stderr_line, error, terminated };
  Kind kind = Kind::stdout_line;
  std::string data;              // line bytes without "\n" (may be invalid UTF-8), or the error text
  std::optional<int> exit_code;  // terminated: absent when the child died by a signal
  std::optional<int> signal;     // terminated: the signal that ended it
};

namespace detail {
struct Channel;
struct ChildState;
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
  std::optional<int> exit_code() const;
  std::optional<int> signal() const;

 private:
  friend class EventReceiver;
  const detail::Item* item_ = nullptr;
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

// Our handle on a running child. Move-only. Dropping it (or release()) closes stdin without a kill.
class ChildHandle {
 public:
  ChildHandle() = default;
  explicit ChildHandle(std::shared_ptr<detail::ChildState> state);
  ChildHandle(ChildHandle&&) noexcept;
  ChildHandle& operator=(ChildHandle&&) noexcept;
  ~ChildHandle();

  int pid() const;
  // Error text on a closed or dead stdin; never raises SIGPIPE.
  Status write_stdin(std::string_view bytes);
  // SIGKILL to the child's process group; an already-ended child counts as success. Safe against pid
  // reuse. Consumes the handle.
  Status kill();
  void release();
  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChildState> state_;
};

struct SpawnRequest {
  std::filesystem::path program;                             // a path, or a bare name looked up with find_in_path
  std::vector<std::string> args;                             // argv[1..]
  std::vector<std::pair<std::string, std::string>> env_set;  // added to (or replacing in) our environment
  std::vector<std::string> env_remove;
  bool stdin_pipe = false;  // otherwise /dev/null
  std::optional<std::filesystem::path> working_dir;
  // Open files handed to the child: it opens the i-th as platform::inherited_file_path(i).
  std::vector<std::shared_ptr<const platform::FileHandle>> inherited_files;
};

struct Spawned {
  EventReceiver events;
  ChildHandle child;
};

// Starts the child in its own process group. Every child's environment lacks the bridge token.
Result<Spawned> spawn(const SpawnRequest& request);

// The first executable file called `name` in the folders of `search_path` (PATH's form, ":"-separated).
// Empty and relative entries are skipped: they name folders relative to wherever the program happens to be
// working, which a program found by name must never depend on.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path);
// The same over the environment's PATH.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Main thread, once, when the program exits: ends every child still running with its process group,
// SIGTERM first and SIGKILL to what is left after `grace`, then waits a moment for the killed ones. No
// child is started after this.
inline constexpr std::chrono::milliseconds kStopAtExitGrace{1000};
void stop_children_at_exit(std::chrono::milliseconds grace = kStopAtExitGrace);

// The folder the sidecars are looked up in: the running executable's folder unless a test set another.
std::filesystem::path sidecar_dir();
void set_sidecar_dir(std::optional<std::filesystem::path> dir);
// The sidecar's path (bare name, no extension, no PATH fallback); an error text naming it when missing.
Result<std::filesystem::path> resolve_sidecar(std::string_view name);

}  // namespace corvane::proc
