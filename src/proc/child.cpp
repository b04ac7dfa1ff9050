// The child-process service. Three threads per child: one reader per output pipe and a waiter. The
// waiter sends the termination last, after both readers delivered everything (or, when a grandchild
// keeps a pipe open, after a short grace period), and only then reaps the child, so that its process
// group id stays ours for every kill that comes before. An unattended child has the waiter alone.
#include "proc/child.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "proc/channel_detail.hpp"

namespace corvane::proc {
namespace {

// How long output of an ended child may keep coming before its termination is sent anyway.
constexpr auto kExitGrace = std::chrono::milliseconds(500);
// At the program's exit, how long killed children are waited for, so that none of them is still at work
// when their files are removed.
constexpr auto kExitKillWait = std::chrono::milliseconds(200);
// A reader's buffer: what one read may fill (a full pipe), grown only for a line longer than that and
// given back once such a line is done. A read never asks for less than a quarter of it.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kLeastRead = kReadChunk / 4;
constexpr std::size_t kKeptBufferBytes = 4 * kReadChunk;

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

namespace detail {

struct ChildState {
  std::unique_ptr<platform::Process> process;
  int pid = 0;
  // None for an unattended child.
  std::shared_ptr<Channel> channel;
  std::shared_ptr<const HandedPaths> handed;
  TextForm stdout_form = TextForm::plain;
  bool exited = false;  // under the registry's mutex: the child has ended (it may not be reaped yet)

  // Serialises kill with reap: a kill after the reap would signal a group id that may be reused.
  std::mutex group_mutex;
  std::mutex stdin_mutex;

  // Reader bookkeeping shared with the waiter.
  struct Reader {
    bool done = false;  // end of file reached and the descriptor closed
    bool busy = false;  // taking bytes from the pipe or pushing their lines
    bool cut = false;   // termination was sent: later bytes are read and discarded
    // The unfinished line at the front (`held` bytes, no "\n" among them), then room for the next read.
    // The reader fills it outside the lock while busy; the waiter touches it only while the reader is not.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t held = 0;
  };
  std::mutex io_mutex;
  std::condition_variable io_changed;
  Reader readers[2];
};

}  // namespace detail

namespace {

using detail::Channel;
using detail::ChildState;
using platform::OutputStream;

// Children that are still running (not yet reaped), so that the program can end them when it exits.
struct Registry {
  std::mutex mutex;
  std::condition_variable exited;  // a child has ended
  std::unordered_map<ChildState*, std::weak_ptr<ChildState>> live;
  bool closing = false;  // exit: no child is started any more
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: pipe threads may outlive static destruction
  return *r;
}

ChildEvent::Kind line_kind(OutputStream stream) {
  return stream == OutputStream::out ? ChildEvent::Kind::stdout_line : ChildEvent::Kind::stderr_line;
}

detail::Item error_item(std::string text) {
  detail::Item item;
  item.kind = ChildEvent::Kind::error;
  item.bytes = std::move(text);
  return item;
}

// The reader's unfinished line as a line of its own (the pipe ended, or the reader was cut off).
detail::Item held_line(ChildState::Reader& reader, OutputStream stream) {
  detail::Item item;
  item.kind = line_kind(stream);
  item.bytes.assign(reader.buffer.get(), reader.held);
  item.lines.push_back({0, reader.held});
  reader.held = 0;
  return item;
}

// The lines of `item` with the names the child was handed put back as the user's: the one place a child's
// words are turned back, so that nobody who reads them can forget to. A line that names nothing handed is
// not copied; a batch that names nothing is left as it is.
void put_back(const ChildState& state, detail::Item& item) {
  if (!state.handed || !item.has_lines()) return;
  const TextForm form = item.kind == ChildEvent::Kind::stdout_line ? state.stdout_form : TextForm::plain;
  const std::string_view bytes = item.bytes;
  std::optional<std::string> rewritten;  // the bytes anew, once a line changed
  for (auto& span : item.lines) {
    auto shown = state.handed->put_back(bytes.substr(span.at, span.size), form);
    if (!shown && !rewritten) continue;
    if (!rewritten) {
      // A lone line (a reply) is taken as it was put back, without one more copy.
      if (item.lines.size() == 1) {
        span = {0, shown->size()};
        item.bytes = std::move(*shown);
        return;
      }
      rewritten.emplace(bytes.substr(0, span.at));
    }
    const std::string_view line = shown ? std::string_view(*shown) : bytes.substr(span.at, span.size);
    span = {rewritten->size(), line.size()};
    rewritten->append(line);
  }
  if (rewritten) item.bytes = std::move(*rewritten);
}

void put_back(const ChildState& state, std::vector<detail::Item>& items) {
  for (auto& item : items) put_back(state, item);
}

// Room for at least one more read after the held bytes.
void make_room(ChildState::Reader& reader) {
  if (reader.capacity - reader.held >= kLeastRead) return;
  // Held bytes stay below kMaxLineBytes (a longer line goes out in pieces): no need to grow past that.
  const std::size_t capacity =
      std::min(std::max(reader.capacity * 2, reader.held + kReadChunk), kMaxLineBytes + kReadChunk);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (reader.held > 0) std::memcpy(grown.get(), reader.buffer.get(), reader.held);
  reader.buffer = std::move(grown);
  reader.capacity = capacity;
}

// The whole lines among the held bytes and the `n` just read after them, as one item whose bytes are
// copied once; the unfinished rest stays at the front of the buffer. Nothing when no line is complete.
std::optional<detail::Item> split_lines(ChildState::Reader& reader, OutputStream stream, std::size_t n) {
  const char* bytes = reader.buffer.get();
  const std::size_t total = reader.held + n;
  std::vector<detail::Item::Span> lines;
  std::size_t start = 0;
  // The held bytes hold no "\n": only the new ones are looked at.
  for (std::size_t from = reader.held; from < total;) {
    const void* found = std::memchr(bytes + from, '\n', total - from);
    if (found == nullptr) break;
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    lines.push_back({start, nl - start});
    start = from = nl + 1;
  }
  // A child that writes without ever ending its line must not grow our memory without bound.
  for (; total - start >= kMaxLineBytes; start += kMaxLineBytes) lines.push_back({start, kMaxLineBytes});
  if (lines.empty()) {
    reader.held = total;
    return std::nullopt;
  }
  detail::Item item;
  item.kind = line_kind(stream);
  item.bytes.assign(bytes, start);
  item.lines = std::move(lines);
  reader.held = total - start;
  if (reader.held > 0) std::memmove(reader.buffer.get(), bytes + start, reader.held);
  if (reader.capacity > kKeptBufferBytes && reader.held < kLeastRead) {
    auto smaller = std::make_unique_for_overwrite<char[]>(kReadChunk);
    std::memcpy(smaller.get(), reader.buffer.get(), reader.held);
    reader.buffer = std::move(smaller);
    reader.capacity = kReadChunk;
  }
  return item;
}

void read_output(const std::shared_ptr<ChildState>& state, OutputStream stream) {
  auto& reader = state->readers[stream == OutputStream::out ? 0 : 1];
  std::vector<detail::Item> items;
  for (;;) {
    // Marking the reader busy before it takes bytes out of the pipe means the waiter always sees
    // output of the child either still in the pipe or in our hands, never in between.
    state->process->wait_readable(stream);
    std::unique_lock lock(state->io_mutex);
    const bool discard = reader.cut;
    reader.busy = !discard;
    lock.unlock();

    make_room(reader);
    auto got = state->process->read(stream, reader.buffer.get() + reader.held, reader.capacity - reader.held);
    std::size_t n = got ? *got : 0;  // a read error ends the stream like end of file

    lock.lock();
    items.clear();
    if (!discard) {
      if (n == 0) {
        if (reader.held > 0) items.push_back(held_line(reader, stream));
        if (!got) items.push_back(error_item(got.error().message));
      } else if (auto lines = split_lines(reader, stream, n)) {
        items.push_back(std::move(*lines));
      }
      if (!items.empty()) {
        lock.unlock();
        put_back(*state, items);
        state->channel->push_all(items);
        lock.lock();
      }
      reader.busy = false;
    }
    if (n == 0) {
      state->process->close_output(stream);
      reader.done = true;
      state->io_changed.notify_all();
      return;
    }
    state->io_changed.notify_all();
  }
}

void note_exited(const std::shared_ptr<ChildState>& state) {
  {
    std::lock_guard lock(registry().mutex);
    state->exited = true;
  }
  registry().exited.notify_all();
}

void reap_and_forget(const std::shared_ptr<ChildState>& state) {
  {
    std::lock_guard lock(state->group_mutex);
    state->process->reap();
  }
  std::lock_guard lock(registry().mutex);
  registry().live.erase(state.get());
}

void wait_for_end(const std::shared_ptr<ChildState>& state) {
  platform::ProcessExit termination;
  if (auto exit = state->process->wait_exit()) {
    termination.exit_code = exit->exit_code;
    termination.signal = exit->signal;
  } else {
    state->channel->push(error_item(exit.error().message));
  }
  note_exited(state);

  // Output written before the exit is still in the pipes: wait for both readers to finish. A pipe that
  // stays open after the grace period with nothing in it and nothing being delivered is held by a
  // grandchild; its reader is then cut off, and its unfinished line goes out before the termination.
  std::vector<detail::Item> leftovers;
  {
    auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    std::unique_lock lock(state->io_mutex);
    for (;;) {
      auto& out = state->readers[0];
      auto& err = state->readers[1];
      if (out.done && err.done) break;
      if (std::chrono::steady_clock::now() < deadline) {
        state->io_changed.wait_until(lock, deadline);
        continue;
      }
      auto idle = [&](detail::ChildState::Reader& r, OutputStream s) {
        return r.done || (!r.busy && state->process->bytes_available(s) == 0);
      };
      if (idle(out, OutputStream::out) && idle(err, OutputStream::err)) {
        for (auto [r, s] : {std::pair{&out, OutputStream::out}, std::pair{&err, OutputStream::err}}) {
          if (r->done) continue;
          r->cut = true;
          if (r->held > 0) leftovers.push_back(held_line(*r, s));
        }
        break;
      }
      // Bytes waiting in a pipe do not signal us; look again shortly.
      state->io_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  put_back(*state, leftovers);
  state->channel->push_all(leftovers);
  // No reader puts a line back any more. What was handed is let go before anyone hears of the end, so that
  // the names made for the child go with the caller's own copy, not whenever this thread gets to it.
  state->handed.reset();

  reap_and_forget(state);
  detail::Item end;
  end.kind = ChildEvent::Kind::terminated;
  end.exit_code = termination.exit_code;
  end.signal = termination.signal;
  state->channel->push(std::move(end));
  state->channel->end();
}

// The waiter of an unattended child: nobody hears how it ended.
void reap_when_ended(const std::shared_ptr<ChildState>& state) {
  (void)state->process->wait_exit();
  note_exited(state);
  reap_and_forget(state);
}

Result<std::filesystem::path> find_program(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (text.empty()) return fail("no program was given");
  if (text.find('/') != std::string::npos) return program;
  if (auto found = find_in_path(text)) return *found;
  return fail(fmt::format("cannot start {}: not found in PATH", text));
}

// The bridge token must never reach a child: children run code we do not control.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  const std::string_view token = platform::FLOW_BRIDGE_TOKEN_VARIABLE;
  auto removed = [&](std::string_view name) {
    if (name == token) return true;
    if (std::find(request.env_remove.begin(), request.env_remove.end(), name) != request.env_remove.end()) return true;
    return std::any_of(request.env_set.begin(), request.env_set.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> env;
  for (auto& entry : platform::current_environment()) {
    if (!removed(variable_name(entry))) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : request.env_set) {
    if (name != token) env.push_back(name + "=" + value);
  }
  return env;
}

Status check_request(const SpawnRequest& request) {
  if (text::has_nul(request.program.native())) return fail("the program path contains a NUL character");
  for (std::size_t i = 0; i < request.args.size(); ++i) {
    if (text::has_nul(request.args[i])) return fail(fmt::format("argument {} contains a NUL character", i + 1));
  }
  for (const auto& [name, value] : request.env_set) {
    if (name.empty() || name.find('=') != std::string::npos || text::has_nul(name) || text::has_nul(value)) {
      return fail(fmt::format("invalid environment variable name or value: {}", name));
    }
  }
  if (request.working_dir && text::has_nul(request.working_dir->native())) {
    return fail("the working folder contains a NUL character");
  }
  return {};
}

}  // namespace

// ---- ChildHandle ----

ChildHandle::ChildHandle(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
ChildHandle::~ChildHandle() { release(); }

int ChildHandle::pid() const { return state_ ? state_->pid : 0; }

Status ChildHandle::write_stdin(std::string_view bytes) {
  if (!state_) return fail("the child handle is empty");
  std::lock_guard lock(state_->stdin_mutex);
  return state_->process->write_stdin(bytes);
}

Status ChildHandle::kill() {
  auto state = std::move(state_);
  if (!state) return fail("the child handle is empty");
  Status result;
  {
    std::lock_guard lock(state->group_mutex);
    result = state->process->kill_group();
  }
  std::lock_guard lock(state->stdin_mutex);
  state->process->close_stdin();
  return result;
}

void ChildHandle::release() {
  auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->stdin_mutex);
  state->process->close_stdin();
}

// ---- spawn ----

namespace {

// The child started and in the registry, with its waiter and, when it is followed, a reader per stream.
Result<std::shared_ptr<ChildState>> start_child(const SpawnRequest& request, bool followed) {
  if (auto ok = check_request(request); !ok) return std::move(ok).error();
  auto program = find_program(request.program);
  if (!program) return std::move(program).error();

  platform::ProcessSpec spec;
  spec.program = *program;
  spec.argv.reserve(request.args.size() + 1);
  spec.argv.push_back(request.program.native());
  spec.argv.insert(spec.argv.end(), request.args.begin(), request.args.end());
  spec.environment = child_environment(request);
  spec.stdin_pipe = followed && request.stdin_pipe;
  spec.output_pipes = followed;
  spec.working_dir = request.working_dir;
  spec.inherited = request.inherited_files;

  auto process = platform::start_process(spec);
  if (!process) return std::move(process).error();

  auto state = std::make_shared<ChildState>();
  state->pid = (*process)->pid();
  state->process = std::move(*process);
  if (followed) {
    state->channel = std::make_shared<Channel>();
    // A child handed nothing (every name handed is an alias) has its lines read as they are.
    if (request.handed && !request.handed->aliases().empty()) state->handed = request.handed;
    state->stdout_form = request.stdout_form;
  }
  {
    std::unique_lock lock(registry().mutex);
    if (registry().closing) {
      // Started while the program ends: nobody would be left to end it. The process object reaps it.
      lock.unlock();
      {
        std::lock_guard group(state->group_mutex);
        (void)state->process->kill_group();
      }
      return fail(fmt::format("cannot start {}: the program is closing", spec.program.string()));
    }
    registry().live.emplace(state.get(), state);
  }

  try {
    if (followed) {
      std::thread([state] { read_output(state, OutputStream::out); }).detach();
      std::thread([state] { read_output(state, OutputStream::err); }).detach();
      std::thread([state] { wait_for_end(state); }).detach();
    } else {
      std::thread([state] { reap_when_ended(state); }).detach();
    }
  } catch (const std::system_error& e) {
    // Without a waiter nobody reaps: kill the group now; the process object reaps when the started
    // readers let go of it.
    {
      std::lock_guard lock(state->group_mutex);
      (void)state->process->kill_group();
    }
    {
      std::lock_guard lock(registry().mutex);
      registry().live.erase(state.get());
    }
    return fail(fmt::format("cannot start {}: no thread for its output: {}", spec.program.string(), e.what()));
  }
  return state;
}

}  // namespace

Result<Spawned> spawn(const SpawnRequest& request) {
  auto state = start_child(request, true);
  if (!state) return std::move(state).error();
  Spawned spawned;
  spawned.events = EventReceiver((*state)->channel);
  spawned.child = ChildHandle(std::move(*state));
  return spawned;
}

Result<int> spawn_unattended(const SpawnRequest& request) {
  auto state = start_child(request, false);
  if (!state) return std::move(state).error();
  return (*state)->pid;
}

void stop_children_at_exit(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<ChildState>> running;
  {
    std::lock_guard lock(registry().mutex);
    registry().closing = true;
    for (auto& [raw, weak] : registry().live) {
      if (auto state = weak.lock()) running.push_back(std::move(state));
    }
  }
  auto signal_all = [&](bool kill) {
    for (auto& state : running) {
      std::lock_guard lock(state->group_mutex);
      Status sent = kill ? state->process->kill_group() : state->process->terminate_group();
      if (!sent) logf("[proc] ending child {} at exit failed: {}", state->pid, sent.error().message);
    }
  };
  // An unattended child (no channel) is not waited for: a mount that stopped answering may hold it.
  auto wait_until_ended = [&](std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(registry().mutex);
    registry().exited.wait_until(lock, deadline, [&] {
      return std::all_of(running.begin(), running.end(),
                         [](const auto& state) { return state->exited || !state->channel; });
    });
  };
  // Asked first, so that a child can close what it writes; then the groups are killed, whatever is left
  // in them (the child's own children too).
  signal_all(false);
  wait_until_ended(std::chrono::steady_clock::now() + grace);
  signal_all(true);
  wait_until_ended(std::chrono::steady_clock::now() + kExitKillWait);
}

}  // namespace corvane::proc
