// The child-process service: programs and sidecars started with an argv vector (never a shell), their
// output delivered as events (channel.hpp), stdin writes and kill. Whoever starts one finds it first
// (lookup.hpp), so both come with this header.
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
#include "proc/channel.hpp"
#include "proc/handed_paths.hpp"
#include "proc/lookup.hpp"

namespace corvane::proc {

namespace detail {
struct ChildState;
}  // namespace detail

// An output line longer than this comes in pieces of this size, so that a child that never ends its line
// cannot grow our memory without bound. Far above any real line (a preview image answer is a few MiB).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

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
  // Open files the child holds from its start (a lock it keeps for as long as it runs), as descriptors 3
  // on. A file of the user's that a child opens by name is handed by one of proc::HandedPaths instead.
  std::vector<std::shared_ptr<const platform::FileHandle>> inherited_files;
  // What the child is handed for the user's paths, held until it has ended. Every line it writes reaches
  // whoever reads it (its events, a run's lines and reply, the log) with those names put back as the user's
  // (HandedPaths::put_back), once, as the service reads it; none for a child handed nothing.
  std::shared_ptr<const HandedPaths> handed;
  // How its standard output is written, which says how a user's name is put back into it: a child that
  // answers in JSON lines (a reply, progress) may write plain lines too, and the JSON form puts a name back
  // plainly outside a string. Standard error is plain text.
  TextForm stdout_form = TextForm::plain;
};

struct Spawned {
  EventReceiver events;
  ChildHandle child;
};

// Starts the child in its own process group. Every child's environment lacks the bridge token.
Result<Spawned> spawn(const SpawnRequest& request);

// Starts a child that nobody follows: it has no channel (standard input, output and error are /dev/null,
// `stdin_pipe` is ignored) and nobody waits for it. The service reaps it when it ends, and ends it at exit
// with the others without waiting for it there either: it may be held in the kernel by a mount that stopped
// answering. Its pid.
Result<int> spawn_unattended(const SpawnRequest& request);

// Main thread, once, when the program exits: ends every child still running with its process group,
// SIGTERM first and SIGKILL to what is left after `grace`, then waits a moment for the killed ones (the
// unattended ones are signalled, never waited for). No child is started after this.
inline constexpr std::chrono::milliseconds kStopAtExitGrace{1000};
void stop_children_at_exit(std::chrono::milliseconds grace = kStopAtExitGrace);

}  // namespace corvane::proc
