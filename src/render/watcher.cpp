// The render output watcher: renderer lines in, `rendering-progress` events out.
#include <fmt/format.h>

#include <mutex>

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "proc/run.hpp"
#include "render/jobs.hpp"
#include "render/messages.hpp"

namespace corvane::render {

namespace {

std::optional<ProgressEvent> read_progress_line(std::string_view line) {
  auto event = json::read_text<ProgressEvent>(line);
  if (!event) return std::nullopt;
  return std::move(*event);
}

bool looks_like_error(std::string_view line) {
  for (std::string_view word : {"error", "Error", "Exception", "Traceback", "❌", "실패", "Failed"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

class Watcher {
 public:
  Watcher(shell::EventSink& events, RenderingState& state, std::string job_id, std::uint64_t launch,
          std::shared_ptr<const proc::HandedPaths> handed)
      : events_(events), state_(state), job_id_(std::move(job_id)), launch_(launch), handed_(std::move(handed)) {}

  struct Emitted {
    bool held_back = false;              // this job was replaced: the page is not told
    std::optional<std::string> failure;  // the sink's error text
  };

  // Sent only while this job is the latest launch: the page cannot tell jobs apart, so a replaced
  // renderer's late lines must not reach it. The check and the send share one section so that a launch
  // cannot slip in between them.
  Emitted emit(const ProgressEvent& event) {
    std::lock_guard lock(state_.mutex);
    if (state_.launch != launch_) return {true, std::nullopt};
    return {false, events_.emit(kProgressEventName, progress_event_json(event))};
  }

  void on_progress_line(ProgressEvent event, std::string_view source, std::string_view failure_log) {
    if (event.message) log_render_diagnostic(source, event.type, *event.message);
    if (event.type == "error") event.message = classify_render_error(event.message);
    if (event.type != "progress" && event.type != "status" && event.type != "error") return;
    if (auto failed = emit(event).failure) logf(fmt::runtime(failure_log), fmt::format("Err({})", *failed));
  }

  void on_stdout(std::string_view bytes) {
    if (!text::utf8_valid(bytes)) {
      log_line("[Native] ⚠️ Failed to convert stdout to UTF-8");
      return;
    }
    std::string_view line = text::trim(bytes);
    if (line.empty()) return;
    if (auto event = read_progress_line(line)) {
      on_progress_line(std::move(*event), "stdout-json", "[Native] ❌ Failed to emit event: {}");
      return;
    }
    log_render_diagnostic("stdout-raw", "raw", line);
    auto value = json::parse_checked(line);
    if (!value || !value->is_object() || !value->contains("success")) return;

    const Json& success = (*value)["success"];
    const bool ok = success.is_boolean() && success.get<bool>();
    std::optional<std::string> error;
    std::optional<std::string> output_path;
    if (auto it = value->find("error"); it != value->end() && it->is_string()) error = it->get<std::string>();
    std::optional<std::string> refused;  // why the video it names is not the one it was to make
    if (auto it = value->find("output_path"); ok && it != value->end() && it->is_string()) {
      auto made = accepted_output(it->get_ref<const std::string&>());
      if (made)
        output_path = std::move(*made);
      else
        refused = std::move(made).error().message;
    }
    // The debug form keeps the text's own line breaks visible as escapes; only the secrets go.
    std::optional<std::string> shown_error;
    if (error) shown_error = redact_url_queries_in_place(*error);
    logf("[Native] 📋 Final result: success={}, error={}", ok, log_optional_value(shown_error, LOG_TEXT_MAX_BYTES));
    if (error) log_render_diagnostic("stdout-result", "error", *error);

    ProgressEvent event;
    if (refused) {
      logf("[Native] ❌ Render output not accepted: {}", log_value(*refused, LOG_TEXT_MAX_BYTES));
      event = {"error", 0.0, with_cause(kGenericMessage, fail(*refused)).message};
    } else if (ok) {
      event = {"status", 100.0,
               output_path ? fmt::format("✅ 렌더링 완료: {}", *output_path) : std::string("✅ 렌더링 완료")};
    } else {
      event = {"error", 0.0, classify_render_error(error)};
    }
    Emitted emitted = emit(event);
    if (emitted.failure) {
      logf("[Native] ❌ Failed to emit result event: Err({})", *emitted.failure);
    } else if (emitted.held_back) {
      logf("[Native] ⏭️ Final result event held back: job {} was replaced by a newer render", log_value(job_id_));
    } else {
      log_line("[Native] ✅ Final result event emitted");
    }
  }

  void on_stderr(std::string_view bytes) {
    if (!text::utf8_valid(bytes)) return;
    std::string_view raw = text::trim(bytes);
    if (raw.empty()) return;
    if (auto event = read_progress_line(raw)) {
      on_progress_line(std::move(*event), "stderr-json", "[Native] ??Failed to emit stderr progress event: {}");
      return;
    }
    log_render_diagnostic("stderr-raw", "raw", raw);
    if (!looks_like_error(raw)) return;
    if (auto failed = emit({"error", 0.0, classify_render_error(std::string(raw))}).failure) {
      logf("[Native] ❌ Failed to emit error event: Err({})", *failed);
    }
  }

  void on_termination(const proc::RunEnd& end) {
    // A signal death is a failure, reported with the shell's 128+signal convention (SIGKILL: 137).
    std::optional<int> code = end.exit_code;
    if (!code && end.signal) code = 128 + *end.signal;
    ProgressEvent event;
    if (code && *code == 0) {
      event = {"status", 100.0, fmt::format("Job {} completed", job_id_)};
    } else {
      event = {"error", 0.0, fmt::format("Job {} failed with exit code: {}", job_id_, text::debug_optional(code))};
    }
    // The final event and the clearing happen in one section: a page that hears the end and asks for the
    // status at once sees either the job or nothing, never a half-cleared state.
    std::lock_guard lock(state_.mutex);
    if (state_.launch != launch_) return;
    (void)events_.emit(kProgressEventName, progress_event_json(event));
    if (state_.child) {
      state_.child->release();
      state_.child.reset();
    }
    state_.current_job_id.reset();
  }

 private:
  // The video a finished job names, as the user knows it, when it is where the renderer was told to make
  // it (in the output folder it was handed, or below; with none, where the path leads); else why not.
  Result<std::string> accepted_output(std::string_view reported) const {
    static const proc::HandedPaths nothing_handed;
    auto made = (handed_ ? *handed_ : nothing_handed).made_file(reported);
    if (!made) return std::move(made).error();
    return std::move(made->users);
  }

  shell::EventSink& events_;
  RenderingState& state_;
  std::string job_id_;
  std::uint64_t launch_;
  // Held until the renderer has ended; the service reads its lines in the user's terms of it.
  std::shared_ptr<const proc::HandedPaths> handed_;
};

}  // namespace

std::string progress_event_json(const ProgressEvent& event) { return json::dump(json::to_ordered_json(event)); }

void watch_renderer_output(shell::EventSink& events, RenderingState& state, std::string job_id, std::uint64_t launch,
                           proc::EventReceiver receiver, std::shared_ptr<const proc::HandedPaths> handed) {
  log_line("[Native] 📡 Started listening to sidecar output");
  Watcher watcher(events, state, std::move(job_id), launch, std::move(handed));
  // The renderer's handle stays in the state, where a cancel or a newer launch may kill it.
  proc::RunOptions options;
  options.keep_stdout = 0;
  options.keep_stderr = 0;
  options.on_stdout = [&watcher](std::string_view line) { watcher.on_stdout(line); };
  options.on_stderr = [&watcher](std::string_view line) { watcher.on_stderr(line); };
  const proc::RunResult result = proc::run_to_end(receiver, options);
  if (result.end.terminated) watcher.on_termination(result.end);
}

}  // namespace corvane::render
