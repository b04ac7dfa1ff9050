/*
 * Makes subtitle preview images through a persistent worker. The request is built as JSON,
 * base64-encoded into one stdin line, and answered by a marked stdout line.
 * render_ai_longform_subtitle_preview holds the state's mutex for the whole exchange and makes at
 * most two attempts. It stops the worker after each failed attempt, so the next attempt spawns a
 * fresh one. run_attempt spawns the worker when needed, writes the line, and reads events until an
 * OK or ERROR line arrives, the deadline passes or the worker ends.
 */
#include "render/preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace corvane::render {

namespace {

constexpr std::string_view kReady = "CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_READY";
constexpr std::string_view kOk = "CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_OK:";
constexpr std::string_view kError = "CORVANE_AI_LONGFORM_SUBTITLE_PREVIEW_ERROR:";
// The PNG signature, eight bytes. A decoded OK payload must begin with it.
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// How one attempt ended when it did not produce the command's answer.
struct WorkerFailure {
  std::string final_text;  // the error when this was the last attempt
};

using Attempt = std::variant<Result<std::string>, WorkerFailure>;

Result<std::string> read_ok_payload(std::string_view payload) {
  auto bytes = base64::decode(payload);
  if (!bytes) return fail(fmt::format("롱폼 자막 미리보기 출력 형식 오류: {}", bytes.error().message));
  if (bytes->size() < kPngSignature.size() || !bytes->starts_with(kPngSignature)) {
    return fail("롱폼 자막 미리보기 PNG 형식이 올바르지 않습니다.");
  }
  // The decode only checks the payload; the caller gets the base64 text, not the bytes.
  return std::string(payload);
}

std::string read_error_payload(std::string_view payload) {
  auto bytes = base64::decode(payload);
  // An undecodable payload or invalid UTF-8 gets a fixed message.
  if (!bytes || !text::utf8_valid(*bytes)) return "알 수 없는 렌더링 오류";
  return std::move(*bytes);
}

Attempt run_attempt(AiLongformSubtitlePreviewWorkerState& state, std::string_view request_line,
                    std::chrono::milliseconds answer_timeout) {
  // A running worker is reused. If either the child or the receiver is missing, a fresh worker is
  // spawned.
  if (!state.child || !state.events) {
    auto spawned = spawn_subtitle_preview_worker();
    // A spawn failure is returned as a final Result, so it is not retried.
    if (!spawned) return Result<std::string>(Error{spawned.error()});
    state.events = std::move(spawned->events);
    state.child = std::move(spawned->child);
  }
  if (auto written = state.child->write_stdin(request_line); !written) {
    return WorkerFailure{fmt::format("롱폼 자막 미리보기 요청 전송 실패: {}", written.error().message)};
  }

  // A worker that stays alive without answering would hold the lock, and every later preview, forever.
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  std::string last_error;
  for (;;) {
    proc::ChildEvent event;
    auto waited = state.events->next_until(deadline, event);
    if (waited == proc::EventReceiver::Wait::timeout) {
      return WorkerFailure{"롱폼 자막 미리보기 워커 응답 시간 초과"};
    }
    if (waited == proc::EventReceiver::Wait::end) {
      return WorkerFailure{"롱폼 자막 미리보기 워커 연결이 종료되었습니다."};
    }
    switch (event.kind) {
      case proc::ChildEvent::Kind::stderr_line: {
        // Lines that are not valid UTF-8 are ignored. The last non-blank stderr line is kept as
        // the reason if the worker later terminates.
        if (!text::utf8_valid(event.data)) break;
        std::string_view line = text::trim(event.data);
        if (!line.empty()) last_error = std::string(line);
        break;
      }
      case proc::ChildEvent::Kind::stdout_line: {
        if (!text::utf8_valid(event.data)) break;
        std::string_view line = text::trim(event.data);
        // READY lines and lines shorter than the OK marker are skipped. The ERROR marker is longer
        // than the OK marker, so it needs its own size check below.
        if (line.empty() || line == kReady || line.size() < kOk.size()) break;
        if (line.starts_with(kOk)) return read_ok_payload(line.substr(kOk.size()));
        if (line.size() >= kError.size() && line.starts_with(kError)) {
          return Result<std::string>(
              fail(fmt::format("롱폼 자막 미리보기 생성 실패: {}", read_error_payload(line.substr(kError.size())))));
        }
        // Any other stdout line is ignored, and the wait goes on until the same deadline.
        break;
      }
      case proc::ChildEvent::Kind::error:
        return WorkerFailure{fmt::format("롱폼 자막 미리보기 워커 오류: {}", event.data)};
      case proc::ChildEvent::Kind::terminated: {
        // The reason is, in order of preference: the last stderr line, the exit code, then a fixed
        // text.
        std::string reason = !last_error.empty() ? last_error
                             : event.exit_code   ? fmt::format("종료 코드 {}", *event.exit_code)
                                                 : std::string("비정상 종료");
        return WorkerFailure{fmt::format("롱폼 자막 미리보기 워커 종료: {}", reason)};
      }
    }
  }
}

}  // namespace

std::string subtitle_preview_request_json(const SubtitlePreviewArgs& args) {
  // Only "shortform" (trimmed, any case) picks short form. Anything else, including an absent
  // mode, is long form.
  const bool shortform = args.mode && text::ascii_lower(text::trim(*args.mode)) == "shortform";
  // The text keeps at most 240 characters after trimming; empty text is replaced by a default
  // line.
  std::string preview_text(text::take_chars(text::trim(args.text), 240));
  if (preview_text.empty()) preview_text = "AI 롱폼 자막 미리보기";

  Json request = Json::object();
  request["font_preset"] = args.font_preset;
  // The default 0 becomes 50, and 200 becomes 150.
  request["font_size"] = std::clamp<std::int64_t>(args.font_size, 50, 150);
  // The range depends on the mode. For example, a margin of 1000 stays 1000 in short form but
  // becomes 900 in long form.
  request["margin_v"] =
      shortform ? std::clamp<std::int64_t>(args.margin_v, 120, 1750) : std::clamp<std::int64_t>(args.margin_v, 20, 900);
  request["mode"] = shortform ? "shortform" : "longform";
  request["text"] = preview_text;
  return json::dump(request);
}

Result<std::string> render_ai_longform_subtitle_preview(const SubtitlePreviewArgs& args,
                                                        AiLongformSubtitlePreviewWorkerState& state) {
  // Built before the lock is taken, so waiting callers do not hold up the encoding.
  const std::string request_line = base64::encode(subtitle_preview_request_json(args)) + "\n";

  // Held across every wait: answers carry no id, so the one pending request owns the next answer line.
  std::lock_guard lock(state.mutex);
  for (int attempt = 1;; ++attempt) {
    Attempt outcome = run_attempt(state, request_line, state.answer_timeout);
    if (auto* answer = std::get_if<Result<std::string>>(&outcome)) return std::move(*answer);
    // Stopping also drops anything the failed worker may still print, so no stale answer reaches the
    // next request.
    stop_subtitle_preview_worker(state);
    // After the second failure, the error is the second attempt's text; the first attempt's text
    // is dropped.
    if (attempt == 2) return fail(std::move(std::get<WorkerFailure>(outcome).final_text));
  }
}

}  // namespace corvane::render
