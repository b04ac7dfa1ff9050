#include "proc/run.hpp"

#include <utility>

#include "core/text.hpp"

namespace corvane::proc {
namespace {

// Keeps the first lines of a stream within a byte budget.
class Kept {
 public:
  Kept(std::vector<std::string>& lines, bool& cut, std::size_t budget) : lines_(lines), cut_(cut), budget_(budget) {}

  void offer(std::string_view line) {
    // Empty lines cost memory too: count the string object with its bytes.
    const std::size_t cost = line.size() + sizeof(std::string);
    if (cut_ || cost > budget_ - used_) {
      cut_ = true;
      return;
    }
    used_ += cost;
    lines_.emplace_back(line);
  }

 private:
  std::vector<std::string>& lines_;
  bool& cut_;
  std::size_t budget_;
  std::size_t used_ = 0;
};

void remember_last(std::optional<std::string>& last, std::string_view line) {
  if (auto readable = readable_line(line)) last = std::move(*readable);
}

RunResult follow(EventReceiver& events, ChildHandle* child, const RunOptions& options) {
  RunResult result;
  Kept out(result.stdout_lines, result.stdout_cut, options.keep_stdout);
  Kept err(result.stderr_lines, result.stderr_cut, options.keep_stderr);
  const auto deadline = options.time_limit ? std::chrono::steady_clock::now() + *options.time_limit
                                           : std::chrono::steady_clock::time_point();
  bool bounded = options.time_limit.has_value();

  for (;;) {
    ChildEvent event;
    auto waited = EventReceiver::Wait::end;
    if (bounded) {
      waited = events.next_until(deadline, event);
    } else if (auto next = events.next()) {
      event = std::move(*next);
      waited = EventReceiver::Wait::event;
    }
    if (waited == EventReceiver::Wait::timeout) {
      result.end.timed_out = true;
      if (child == nullptr || !child->valid()) return result;
      // The termination follows the kill: the group is gone, and a grandchild that left the group and
      // keeps a pipe open is cut off by the service's grace period.
      (void)child->kill();
      bounded = false;
      continue;
    }
    if (waited == EventReceiver::Wait::end) return result;

    switch (event.kind) {
      case ChildEvent::Kind::stdout_line:
        if (options.on_stdout) options.on_stdout(event.data);
        remember_last(result.last_stdout, event.data);
        out.offer(event.data);
        break;
      case ChildEvent::Kind::stderr_line:
        if (options.on_stderr) options.on_stderr(event.data);
        remember_last(result.last_stderr, event.data);
        err.offer(event.data);
        break;
      case ChildEvent::Kind::error:
        if (options.on_error) options.on_error(event.data);
        result.errors.push_back(std::move(event.data));
        break;
      case ChildEvent::Kind::terminated:
        result.end.terminated = true;
        result.end.exit_code = event.exit_code;
        result.end.signal = event.signal;
        return result;
    }
  }
}

}  // namespace

RunResult run_to_end(Spawned& child, const RunOptions& options) {
  RunResult result = follow(child.events, &child.child, options);
  child.child.release();
  return result;
}

RunResult run_to_end(EventReceiver& events, const RunOptions& options) { return follow(events, nullptr, options); }

Result<RunResult> run(const SpawnRequest& request, const RunOptions& options) {
  auto spawned = spawn(request);
  if (!spawned) return std::move(spawned).error();
  return run_to_end(*spawned, options);
}

Result<RunResult, SidecarFailure> run_sidecar(std::string_view name, std::vector<std::string> args) {
  auto program = resolve_sidecar(name);
  if (!program) return SidecarFailure{true, program.error().message};
  SpawnRequest request;
  request.program = std::move(*program);
  request.args = std::move(args);
  RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  auto ran = run(request, options);
  if (!ran) return SidecarFailure{false, ran.error().message};
  return std::move(*ran);
}

std::optional<std::string> readable_line(std::string_view line) {
  if (!text::utf8_valid(line)) return std::nullopt;
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace corvane::proc
