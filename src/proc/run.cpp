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

std::optional<std::string_view> readable_view(std::string_view line) {
  if (!text::utf8_valid(line)) return std::nullopt;
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Every line to the callback and the budget; of the whole batch only its last readable line is looked
// for and kept, from the end, so a chatty child's lines cost no copy each, and a reply that came alone is
// taken over rather than copied.
void take_lines(EventBatch& batch, const std::function<void(std::string_view)>& callback, Kept& kept,
                std::optional<std::string>& last) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (callback) callback(batch[i]);
    kept.offer(batch[i]);
  }
  for (std::size_t i = batch.size(); i-- > 0;) {
    const std::string_view line = batch[i];
    if (auto readable = readable_view(line)) {
      if (batch.size() > 1) {
        if (last) {
          last->assign(*readable);
        } else {
          last.emplace(*readable);
        }
        return;
      }
      const std::size_t at = static_cast<std::size_t>(readable->data() - line.data());
      const std::size_t size = readable->size();
      last = batch.take(i);
      last->erase(at + size);
      last->erase(0, at);
      return;
    }
  }
}

RunResult follow(EventReceiver& events, ChildHandle* child, const RunOptions& options) {
  RunResult result;
  Kept out(result.stdout_lines, result.stdout_cut, options.keep_stdout);
  Kept err(result.stderr_lines, result.stderr_cut, options.keep_stderr);
  const auto deadline = options.time_limit ? std::chrono::steady_clock::now() + *options.time_limit
                                           : std::chrono::steady_clock::time_point();
  bool bounded = options.time_limit.has_value();

  for (;;) {
    EventBatch batch;
    const auto waited = bounded ? events.next_batch_until(deadline, batch) : events.next_batch(batch);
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

    switch (batch.kind()) {
      case ChildEvent::Kind::stdout_line:
        take_lines(batch, options.on_stdout, out, result.last_stdout);
        break;
      case ChildEvent::Kind::stderr_line:
        take_lines(batch, options.on_stderr, err, result.last_stderr);
        break;
      case ChildEvent::Kind::error:
        if (options.on_error) options.on_error(batch[0]);
        result.errors.emplace_back(batch[0]);
        break;
      case ChildEvent::Kind::terminated:
        result.end.terminated = true;
        result.end.exit_code = batch.exit_code();
        result.end.signal = batch.signal();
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

Result<RunResult, SidecarFailure> run_sidecar(std::string_view name, std::vector<std::string> args,
                                              std::shared_ptr<const HandedPaths> handed, TextForm stdout_form) {
  auto program = resolve_sidecar(name);
  if (!program) return SidecarFailure{true, program.error().message};
  SpawnRequest request;
  request.program = std::move(*program);
  request.args = std::move(args);
  request.handed = std::move(handed);
  request.stdout_form = stdout_form;
  RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  auto ran = run(request, options);
  if (!ran) return SidecarFailure{false, ran.error().message};
  return std::move(*ran);
}

std::optional<std::string> readable_line(std::string_view line) {
  if (auto readable = readable_view(line)) return std::string(*readable);
  return std::nullopt;
}

}  // namespace corvane::proc
