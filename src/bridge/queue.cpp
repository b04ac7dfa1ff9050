#include "bridge/queue.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/answers.hpp"
#include "bridge/handlers.hpp"
#include "bridge/records.hpp"
#include "bridge/references.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace corvane::bridge {

namespace {

constexpr std::string_view kPending = "pending";
constexpr std::string_view kClaimed = "claimed";

void claim(FlowTaskTable& tasks, const std::string& id, std::uint64_t now) {
  tasks.update(id, [now](FlowBridgeTask& task) {
    task.status = kClaimed;
    task.claimed_at = now;
  });
}

}  // namespace

std::string new_flow_task_id(std::uint64_t ms, std::int64_t scene_id) {
  return fmt::format("flow_{}_{}", ms, scene_id);
}

std::string FlowTaskIds::issue(std::uint64_t ms, std::int64_t scene_id) {
  std::lock_guard lock(mutex_);
  auto [it, first] = last_ms_.try_emplace(scene_id, ms);
  if (!first) it->second = std::max(ms, it->second + 1);
  return new_flow_task_id(it->second, scene_id);
}

FlowTaskIds& flow_task_ids() {
  static FlowTaskIds ids;
  return ids;
}

FlowBridgeTask make_flow_task(const CreateFlowBridgeTask& request, std::string id,
                              std::vector<std::string> reference_image_urls,
                              std::vector<std::string> reference_image_paths, std::uint64_t created_at) {
  FlowBridgeTask task;
  task.id = std::move(id);
  task.job_id = request.job_id;
  task.project_title = non_empty_optional(trim_optional(request.project_title));
  task.scene_id = request.scene_id;
  task.prompt = request.prompt;
  task.aspect_ratio = text::is_blank(request.aspect_ratio) ? "16:9" : request.aspect_ratio;
  task.reference_image_urls = std::move(reference_image_urls);
  task.reference_image_paths = std::move(reference_image_paths);
  task.status = kPending;
  task.created_at = created_at;
  task.priority = request.priority;
  return task;
}

void insert_flow_task(FlowTaskTable& tasks, FlowBridgeTask task) {
  std::string id = task.id;
  std::string job = log_value(task.job_id);
  std::int64_t scene_id = task.scene_id;
  tasks.put(std::move(task));
  logf("[FlowBridge] task created id={} job={} scene={} pending_count={}", id, job, scene_id,
       tasks.count_status(kPending));
}

void release_stale_claims(FlowTaskTable& tasks, std::uint64_t now) {
  for (const std::string& id : tasks.claimed_ids()) {
    const FlowBridgeTask& task = tasks.at(id);
    if (task.claimed_at) {
      std::uint64_t elapsed = now > *task.claimed_at ? now - *task.claimed_at : 0;
      if (elapsed <= FLOW_STALE_CLAIM_MS) continue;
    }
    logf("[FlowBridge] stale claimed task released id={} job={} scene={}", task.id, log_value(task.job_id),
         task.scene_id);
    tasks.update(id, [](FlowBridgeTask& released) {
      released.status = kPending;
      released.claimed_at.reset();
    });
  }
}

std::optional<FlowBridgeTask> claim_next_task(FlowTaskTable& tasks, const FlowClock& now) {
  release_stale_claims(tasks, now());
  if (tasks.count_status(kClaimed) >= FLOW_CLAIM_LIMIT) return std::nullopt;
  std::vector<std::string> ids = tasks.queued_ids(1);
  if (ids.empty()) return std::nullopt;
  claim(tasks, ids.front(), now());
  const FlowBridgeTask& task = tasks.at(ids.front());
  logf("[FlowBridge] task claimed id={} job={} scene={}", task.id, log_value(task.job_id), task.scene_id);
  return task;
}

std::vector<FlowBridgeTask> claim_task_batch(FlowTaskTable& tasks, std::size_t batch_size, const FlowClock& now) {
  release_stale_claims(tasks, now());
  std::size_t claimed = tasks.count_status(kClaimed);
  std::size_t free = claimed >= FLOW_CLAIM_LIMIT ? 0 : FLOW_CLAIM_LIMIT - claimed;
  std::size_t take = std::min(free, batch_size);
  std::vector<FlowBridgeTask> out;
  if (take == 0) return out;
  for (const std::string& id : tasks.queued_ids(take)) {
    claim(tasks, id, now());
    const FlowBridgeTask& task = tasks.at(id);
    logf("[FlowBridge] batch task claimed id={} job={} scene={}", task.id, log_value(task.job_id), task.scene_id);
    out.push_back(task);
  }
  return out;
}

std::optional<std::uint64_t> parse_batch_limit(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  for (;;) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (std::size_t eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "limit") {
      std::string_view value = piece.substr(eq + 1);
      if (value.starts_with('+')) value.remove_prefix(1);
      bool digits =
          !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      std::uint64_t number = 0;
      if (digits) {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (ec == std::errc() && end == value.data() + value.size()) return number;
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::size_t flow_batch_size(std::optional<std::uint64_t> limit) {
  if (!limit) return FLOW_CLAIM_LIMIT;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, FLOW_CLAIM_LIMIT));
}

std::size_t drop_pending_job_tasks(FlowTaskTable& tasks, std::string_view job_id) {
  return tasks.erase_job_tasks(job_id, [](const std::string& status) { return status == kPending; });
}

std::size_t drop_open_job_tasks(FlowTaskTable& tasks, std::string_view job_id) {
  return tasks.erase_job_tasks(job_id,
                               [](const std::string& status) { return status == kPending || status == kClaimed; });
}

JobTaskCounts count_job_tasks(const FlowTaskTable& tasks, std::string_view job_id) { return tasks.job_counts(job_id); }

void log_job_all_done(std::string_view job_id, const JobTaskCounts& counts) {
  if (counts.remaining() != 0 || counts.total == 0) return;
  logf("[FlowBridge] ALL DONE job={} total={} completed={} failed={}", log_value(job_id), counts.total,
       counts.completed, counts.failed);
}

// ---- Task routes ----

namespace {

const FlowClock& system_clock() {
  static const FlowClock clock = [] { return now_unix_millis(); };
  return clock;
}

FlowBridgeAnswer drop_route(const FlowBridgeRequest& request, FlowBridgeState& state, bool open_too) {
  auto body = read_clear_pending_flow_bridge_tasks(request.body);
  if (!body) return error_answer(STATUS_BAD_REQUEST, body.error().message);
  if (text::is_blank(body->job_id)) return error_answer(STATUS_BAD_REQUEST, FLOW_JOB_ID_REQUIRED);
  FlowBridgeLock lock(state);
  std::size_t removed =
      open_too ? drop_open_job_tasks(state.tasks, body->job_id) : drop_pending_job_tasks(state.tasks, body->job_id);
  if (open_too) {
    logf("[FlowBridge] cancelled open tasks job={} removed={}", log_value(body->job_id), removed);
  } else {
    logf("[FlowBridge] cleared pending tasks job={} removed={}", log_value(body->job_id), removed);
  }
  return json_answer(STATUS_OK, Json{{"removed", removed}, {"success", true}});
}

}  // namespace

FlowBridgeAnswer handle_create_task(const FlowBridgeRequest& request, FlowBridgeState& state) {
  auto body = read_create_flow_bridge_task(request.body);
  if (!body) return error_answer(STATUS_BAD_REQUEST, body.error().message);
  if (text::is_blank(body->job_id) || text::is_blank(body->prompt)) {
    return error_answer(STATUS_BAD_REQUEST, FLOW_TASK_FIELDS_REQUIRED);
  }
  std::string id = flow_task_ids().issue(now_unix_millis(), body->scene_id);
  ReferenceImages references;
  if (!body->reference_image_urls.empty()) {
    auto saved = save_reference_images(state, id, body->job_id, non_empty_optional(trim_optional(body->project_title)),
                                       body->reference_image_urls);
    if (!saved) return error_answer(STATUS_INTERNAL_ERROR, saved.error().message);
    references = std::move(*saved);
  }
  FlowBridgeTask task =
      make_flow_task(*body, std::move(id), std::move(references.urls), std::move(references.paths), now_unix_millis());
  Json answer = flow_task_to_json(task);
  FlowBridgeLock lock(state);
  insert_flow_task(state.tasks, std::move(task));
  return json_answer(STATUS_OK, answer);
}

FlowBridgeAnswer handle_next_task(FlowBridgeState& state) {
  FlowBridgeLock lock(state);
  auto task = claim_next_task(state.tasks, system_clock());
  if (!task) return json_answer(STATUS_OK, Json{{"task", nullptr}});
  return json_answer(STATUS_OK, flow_task_to_json(*task));
}

FlowBridgeAnswer handle_next_batch(std::string_view query, FlowBridgeState& state) {
  std::size_t size = flow_batch_size(parse_batch_limit(query));
  FlowBridgeLock lock(state);
  Json tasks = Json::array();
  for (const FlowBridgeTask& task : claim_task_batch(state.tasks, size, system_clock())) {
    tasks.push_back(flow_task_to_json(task));
  }
  return json_answer(STATUS_OK, Json{{"tasks", std::move(tasks)}});
}

FlowBridgeAnswer handle_get_task(std::string_view id, FlowBridgeState& state) {
  FlowBridgeLock lock(state);
  const FlowBridgeTask* task = state.tasks.find(std::string(id));
  if (task == nullptr) return error_answer(STATUS_NOT_FOUND, FLOW_TASK_NOT_FOUND);
  return json_answer(STATUS_OK, flow_task_to_json(*task));
}

FlowBridgeAnswer handle_cancel_job(const FlowBridgeRequest& request, FlowBridgeState& state) {
  return drop_route(request, state, true);
}

FlowBridgeAnswer handle_clear_pending(const FlowBridgeRequest& request, FlowBridgeState& state) {
  return drop_route(request, state, false);
}

}  // namespace corvane::bridge
