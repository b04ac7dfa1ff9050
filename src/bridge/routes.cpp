#include "bridge/routes.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/answers.hpp"
#include "bridge/handlers.hpp"
#include "config/access.hpp"
#include "config/build_config.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane::bridge {
namespace {

// What the router hands a route: the request, the state, the path's one variable piece (the "{}" or
// "{*}" of the pattern) and the query.
struct RouteCall {
  FlowBridgeRequest& request;  // a route may take the body over
  FlowBridgeState& state;
  std::string_view param;
  std::string_view query;
};

// A route of the table: what the reference says of it, and its handler.
struct Route {
  FlowBridgeRouteInfo info;
  FlowBridgeAnswer (*handle)(const RouteCall&);
};

bool passes_character_rule(std::string_view name) { return file_names::sanitize_ascii_file_name(name) == name; }

// The busiest answer, made once.
FlowBridgeAnswer health_answer() {
  static const std::string bytes =
      write_json_response(STATUS_OK, Json{{"service", FLOW_BRIDGE_SERVICE_NAME}, {"success", true}});
  return FlowBridgeAnswer{bytes, nullptr, 0};
}

constexpr std::string_view kTaskAnswer = "the task, as a [task object](#task-object)";

constexpr FlowBridgeOutcome kHealthOutcomes[] = {
    {STATUS_OK, {}, "always: the [health answer](#health-answer)"},
};
constexpr FlowBridgeOutcome kReferenceFileOutcomes[] = {
    {STATUS_BAD_REQUEST, FLOW_BRIDGE_INVALID_REFERENCE_KEY, "the key fails the character rule"},
    {STATUS_OK,
     {},
     "the image's bytes, typed by its extension (`image/png`, `image/webp`, `image/gif`, else "
     "`image/jpeg`)"},
    {STATUS_NOT_FOUND, FLOW_REFERENCE_FILE_NOT_FOUND,
     "no reference image has this key in this run, or its file is no longer a regular file"},
};
constexpr FlowBridgeOutcome kOutputFileOutcomes[] = {
    {STATUS_BAD_REQUEST, FLOW_BRIDGE_INVALID_FILE_NAME, "the name fails the character rule"},
    {STATUS_UNAVAILABLE,
     {},
     "the output folder is not set, gone or not a folder: `{\"error\": text}` with one "
     "of the [output folder texts](#output-folder-texts)"},
    {STATUS_OK, {}, "the image's bytes, typed by its extension (`image/png`, `image/webp`, else `image/jpeg`)"},
    {STATUS_NOT_FOUND, FLOW_FILE_NOT_FOUND,
     "the name is empty, starts with \".\", does not end in `.png`, `.jpg`, `.jpeg`, `.webp` or `.gif` (any "
     "case), or names no regular file lying directly in the output folder"},
};
constexpr FlowBridgeOutcome kNextBatchOutcomes[] = {
    {STATUS_OK, {}, "`{\"tasks\": [task, …]}`: the tasks claimed, in queue order; `[]` when none could be"},
};
constexpr FlowBridgeOutcome kNextOutcomes[] = {
    {STATUS_OK, {}, "the claimed task, as a [task object](#task-object); `{\"task\":null}` when none could be"},
};
constexpr FlowBridgeOutcome kCreateOutcomes[] = {
    {STATUS_OK, {}, "the new task, as a [task object](#task-object) (status `pending`)"},
    {STATUS_BAD_REQUEST,
     {},
     "the body is not a `CreateFlowBridgeTask`: `{\"error\": text}`, the [reader's text](#body-reader-texts)"},
    {STATUS_BAD_REQUEST, FLOW_TASK_FIELDS_REQUIRED, "`jobId` or `prompt` is blank"},
    {STATUS_INTERNAL_ERROR,
     {},
     "a reference image could not be fetched or saved: `{\"error\": text}` "
     "([reference image texts](#reference-image-texts)); no task is stored"},
};
constexpr FlowBridgeOutcome kInputOutcomes[] = {
    {STATUS_OK, {}, "the input was sent: `{\"success\":true}`"},
    {STATUS_INTERNAL_ERROR,
     {},
     "the system took only part of the input: `{\"error\": text}` ([input texts](#input-texts))"},
};
constexpr FlowBridgeOutcome kTypeOutcomes[] = {
    {STATUS_BAD_REQUEST, INPUT_TEXT_REQUIRED, "`text` is not a non-empty JSON string"},
    kInputOutcomes[0],
    kInputOutcomes[1],
};
constexpr FlowBridgeOutcome kClickOutcomes[] = {
    {STATUS_BAD_REQUEST, INPUT_CLICK_REQUIRED, "`x` or `y` is not a JSON number of at least 0"},
    kInputOutcomes[0],
    kInputOutcomes[1],
};
constexpr FlowBridgeOutcome kHotkeyOutcomes[] = {
    {STATUS_BAD_REQUEST, INPUT_KEYS_REQUIRED, "`keys` is not an array holding at least one JSON string"},
    kInputOutcomes[0],
    {STATUS_INTERNAL_ERROR,
     {},
     "a key name is not one of the [hotkey names](#hotkey-names), or the system took "
     "only part of the input: `{\"error\": text}` ([input texts](#input-texts))"},
};
constexpr FlowBridgeOutcome kDropOutcomes[] = {
    {STATUS_OK, {}, "`{\"removed\": n, \"success\":true}`, `n` the number of tasks removed (0 when none matched)"},
    {STATUS_BAD_REQUEST,
     {},
     "the body is not a `ClearPendingFlowBridgeTasks`: `{\"error\": text}`, the [reader's text](#body-reader-texts)"},
    {STATUS_BAD_REQUEST, FLOW_JOB_ID_REQUIRED, "`jobId` is blank"},
};
constexpr FlowBridgeOutcome kGetOutcomes[] = {
    {STATUS_OK, {}, kTaskAnswer},
    {STATUS_NOT_FOUND, FLOW_TASK_NOT_FOUND, "no task has this id (an empty id included)"},
};
constexpr FlowBridgeOutcome kSettleOutcomes[] = {
    {STATUS_OK, {}, "the task after the change, as a [task object](#task-object)"},
    {STATUS_NOT_FOUND, FLOW_TASK_NOT_FOUND, "no task has this id, or its job was cancelled while the image was saved"},
};

// In the order they are tried: the open routes come first, so that only they are answered without the
// token; a request no route takes is still checked for the token before its 404.
constexpr Route ROUTES[] = {
    {{"GET", "/health", {}, false, "Whether the bridge runs.", {}, kHealthOutcomes},
     [](const RouteCall&) { return health_answer(); }},
    {{"GET",
      "/reference-files/{*}",
      "key",
      false,
      "A reference image the bridge saved for a task, by the key in the task's `reference_image_urls`.",
      {},
      kReferenceFileOutcomes},
     [](const RouteCall& c) {
       CorsGrant cors = public_file_cors(c.request);
       if (!passes_character_rule(c.param)) {
         return error_answer(STATUS_BAD_REQUEST, FLOW_BRIDGE_INVALID_REFERENCE_KEY, cors);
       }
       return handle_reference_file(c.param, c.state, cors);
     }},
    {{"GET",
      "/files/{*}",
      "name",
      false,
      "An image file lying directly in the output folder, by its name; the results `complete` saves in the job "
      "folders are not served.",
      {},
      kOutputFileOutcomes},
     [](const RouteCall& c) {
       CorsGrant cors = public_file_cors(c.request);
       if (!passes_character_rule(c.param))
         return error_answer(STATUS_BAD_REQUEST, FLOW_BRIDGE_INVALID_FILE_NAME, cors);
       return handle_output_file(c.param, c.state, cors);
     }},
    {{"GET",
      "/tasks/next-batch",
      {},
      true,
      "Claims pending tasks, at most as many as the claim limit leaves room for.",
      "The query's first `limit=` whose value is digits (an optional `+` first): the most tasks to claim, 0 read "
      "as 1 and anything above the claim limit as the limit; without one, the claim limit.",
      kNextBatchOutcomes},
     [](const RouteCall& c) { return handle_next_batch(c.query, c.state); }},
    {{"GET",
      "/tasks/next",
      {},
      true,
      "Claims the next pending task, if the claim limit leaves room for one.",
      "The query is ignored.",
      kNextOutcomes},
     [](const RouteCall& c) { return handle_next_task(c.state); }},
    {{"POST",
      "/tasks",
      {},
      true,
      "Queues a new image task; reference images, when given, are fetched and saved first.",
      "A [`CreateFlowBridgeTask`](#createflowbridgetask) body.",
      kCreateOutcomes},
     [](const RouteCall& c) { return handle_create_task(c.request, c.state); }},
    {{"POST",
      "/input/type",
      {},
      true,
      "Types `text` as keyboard input, in chunks with short pauses.",
      "A JSON object body with `text`, a string.",
      kTypeOutcomes},
     [](const RouteCall& c) { return handle_input_type(c.request); }},
    {{"POST",
      "/input/click",
      {},
      true,
      "Moves the pointer to (`x`, `y`) on the screen and clicks.",
      "A JSON object body with `x` and `y`, numbers (rounded to whole pixels), and `button`, a string: "
      "`\"right\"` (any case) for the right button, anything else or none for the left.",
      kClickOutcomes},
     [](const RouteCall& c) { return handle_input_click(c.request); }},
    {{"POST",
      "/input/hotkey",
      {},
      true,
      "Presses the keys in order and releases them in reverse order, as one chord.",
      "A JSON object body with `keys`, an array of key names; entries that are not strings are skipped.",
      kHotkeyOutcomes},
     [](const RouteCall& c) { return handle_input_hotkey(c.request); }},
    {{"POST",
      "/tasks/cancel-job",
      {},
      true,
      "Removes the job's pending and claimed tasks.",
      "A [`ClearPendingFlowBridgeTasks`](#clearpendingflowbridgetasks) body; the job id is matched byte for byte, "
      "untrimmed.",
      kDropOutcomes},
     [](const RouteCall& c) { return handle_cancel_job(c.request, c.state); }},
    {{"POST",
      "/tasks/clear-pending",
      {},
      true,
      "Removes the job's pending tasks; claimed ones stay.",
      "A [`ClearPendingFlowBridgeTasks`](#clearpendingflowbridgetasks) body; the job id is matched byte for byte, "
      "untrimmed.",
      kDropOutcomes},
     [](const RouteCall& c) { return handle_clear_pending(c.request, c.state); }},
    {{"GET", "/tasks/{}", "id", true, "A task by its id; nothing changes.", {}, kGetOutcomes},
     [](const RouteCall& c) { return handle_get_task(c.param, c.state); }},
    {{"POST", "/tasks/{}/complete/**", "id", true,
      "Completes the task with its result image: a data URL is decoded and saved in the job's folder, and the "
      "task's `result_url` becomes the saved file's `file://` URL; failing that, `resultUrl` is kept when it "
      "is a `file://` URL or an address of the image host. A result that is one of the task's own reference "
      "images, or that cannot be kept, fails the task instead (its `error` says why).",
      "A JSON object body with `resultUrl` and `resultDataUrl`, strings (a `data:image/…;base64,` URL of a PNG, "
      "JPEG, WebP or GIF image).",
      kSettleOutcomes},
     [](const RouteCall& c) { return handle_complete_task(c.param, std::move(c.request.body), c.state); }},
    {{"POST", "/tasks/{}/fail/**", "id", true,
      "Marks the task failed with `error`; a completed task stays completed (and is answered as it is).",
      "A JSON object body with `error`, a string.", kSettleOutcomes},
     [](const RouteCall& c) { return handle_fail_task(c.param, c.request, c.state); }},
};

// The variable piece when `path` matches `pattern`.
std::optional<std::string_view> match(std::string_view pattern, std::string_view path) {
  bool any_tail = pattern.ends_with("/**");
  if (any_tail) pattern.remove_suffix(3);
  std::string_view param;
  std::size_t open = pattern.find('{');
  if (open != std::string_view::npos) {
    if (!path.starts_with(pattern.substr(0, open))) return std::nullopt;
    path.remove_prefix(open);
    std::size_t close = pattern.find('}', open);
    bool rest = pattern.substr(open, close - open + 1) == "{*}";
    param = rest ? path : path.substr(0, path.find('/'));
    path.remove_prefix(param.size());
    pattern.remove_prefix(close + 1);
  }
  if (!path.starts_with(pattern)) return std::nullopt;
  path.remove_prefix(pattern.size());
  if (path.empty() || (any_tail && path.starts_with('/'))) return param;
  return std::nullopt;
}

class InvalidTokenLines {
 public:
  // Whether to write the line now; `left_out` gets the lines left out since the last one written.
  bool admit(std::uint64_t& left_out) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    credit_ = std::min(burst_, credit_ + std::chrono::duration<double>(now - last_).count() * per_second_);
    last_ = now;
    if (credit_ < 1.0) {
      ++left_out_;
      return false;
    }
    credit_ -= 1.0;
    left_out = left_out_;
    left_out_ = 0;
    return true;
  }

  void set_rate(double burst, double per_second) {
    std::lock_guard lock(mutex_);
    burst_ = burst;
    per_second_ = per_second;
    credit_ = burst;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  double burst_ = 20.0;
  double per_second_ = 1.0;
  double credit_ = burst_;
  Clock::time_point last_ = Clock::now();
  std::uint64_t left_out_ = 0;
};

InvalidTokenLines& invalid_token_lines() {
  static InvalidTokenLines lines;
  return lines;
}

// The 401 answer, or nullopt when the request may go on. Only the comparison runs under the lock; the
// line is written after it.
std::optional<FlowBridgeAnswer> check_token(const FlowBridgeRequest& request, std::string_view path,
                                            FlowBridgeState& state) {
  std::string_view presented = presented_flow_bridge_token(request);
  std::size_t expected_len = 0;
  {
    FlowBridgeLock lock(state);
    if (flow_bridge_token_matches(presented, state.config.token)) return std::nullopt;
    expected_len = state.config.token.size();
  }
  std::uint64_t left_out = 0;
  if (invalid_token_lines().admit(left_out)) {
    if (left_out > 0) logf("[FlowBridge] {} invalid token lines left out", left_out);
    logf("[FlowBridge] invalid token for {} {} (got_len={}, expected_len={})", log_value(request.method),
         log_value(path), presented.size(), expected_len);
  }
  return error_answer(STATUS_UNAUTHORIZED, FLOW_BRIDGE_INVALID_TOKEN);
}

}  // namespace

void set_invalid_token_line_rate(double burst, double per_second) { invalid_token_lines().set_rate(burst, per_second); }

std::vector<FlowBridgeRouteInfo> flow_bridge_routes() {
  std::vector<FlowBridgeRouteInfo> out;
  for (const Route& route : ROUTES) out.push_back(route.info);
  return out;
}

std::string_view flow_bridge_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view flow_bridge_query(std::string_view target) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view rest = target.substr(mark + 1);
  return rest.substr(0, rest.find('?'));
}

std::string_view presented_flow_bridge_token(const FlowBridgeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (text::ascii_iequals(name, FLOW_BRIDGE_TOKEN_HEADER)) return value;
  }
  return {};
}

bool may_read_public_files(std::string_view origin) {
  for (std::string_view scheme : FLOW_BRIDGE_EXTENSION_SCHEMES) {
    if (!origin.starts_with(scheme)) continue;
    std::string_view id = origin.substr(scheme.size());
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
  }
  // A browser sends the origin in its serialised form, which is what Url::origin() writes.
  static const std::vector<std::string> web_app = [] {
    std::vector<std::string> out;
    for (const std::string& configured : config::web_app_origins(config::build_config())) {
      if (auto parsed = url::parse_url(configured)) out.push_back(parsed->origin());
    }
    return out;
  }();
  return std::find(web_app.begin(), web_app.end(), origin) != web_app.end();
}

CorsGrant public_file_cors(const FlowBridgeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!text::ascii_iequals(name, "Origin")) continue;
    if (may_read_public_files(value)) return CorsGrant::echo(value);
    break;
  }
  return CorsGrant::none();
}

bool flow_bridge_token_matches(std::string_view presented, std::string_view expected) {
  if (expected.empty()) return false;
  // Every byte of the expected token is visited whatever the presented one holds, so the time taken
  // does not reveal how long a guessed prefix was right.
  unsigned difference = presented.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char got = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= got ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

bool flow_bridge_route_reads_body(const FlowBridgeRequest& head) {
  if (head.method == "OPTIONS") return false;
  const std::string_view path = flow_bridge_path(head.target);
  for (const Route& route : ROUTES) {
    if (route.info.method == head.method && match(route.info.pattern, path)) return route.info.needs_token;
  }
  return true;
}

bool flow_bridge_answer_is_immediate(const FlowBridgeRequest& request) {
  return request.method == "OPTIONS" || (request.method == "GET" && flow_bridge_path(request.target) == "/health");
}

FlowBridgeAnswer route_flow_bridge_request(FlowBridgeRequest request, FlowBridgeState& state) {
  if (request.method == "OPTIONS") return FlowBridgeAnswer{std::string(write_preflight_response()), nullptr, 0};

  const std::string_view path = flow_bridge_path(request.target);
  const std::string_view query = flow_bridge_query(request.target);
  for (const Route& route : ROUTES) {
    if (route.info.method != request.method) continue;
    auto param = match(route.info.pattern, path);
    if (!param) continue;
    if (route.info.needs_token) {
      if (auto refused = check_token(request, path, state)) return std::move(*refused);
    }
    return route.handle(RouteCall{request, state, *param, query});
  }
  if (auto refused = check_token(request, path, state)) return std::move(*refused);
  return error_answer(STATUS_NOT_FOUND, FLOW_BRIDGE_NOT_FOUND);
}

}  // namespace corvane::bridge
