// The queue of Flow image tasks inside FlowBridgeState: making and storing tasks, the order pending tasks
// are handed out in, the limit of four claims at once, the return of forgotten claims, removing a job's
// tasks, and the per-job counts. Every operation on a table runs under the state's lock, held by its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/state.hpp"

namespace corvane::bridge {

inline constexpr std::size_t FLOW_CLAIM_LIMIT = 4;
inline constexpr std::uint64_t FLOW_STALE_CLAIM_MS = 900'000;

// Milliseconds since the Unix epoch; now_unix_millis in the program, a hand-driven clock in tests.
using FlowClock = std::function<std::uint64_t()>;

// "flow_{ms}_{scene}".
std::string new_flow_task_id(std::uint64_t ms, std::int64_t scene_id);

// Hands out task ids that never repeat within the process: a second task of the same scene in the same
// millisecond (or after the clock went back) takes the next millisecond after the last one issued.
class FlowTaskIds {
 public:
  std::string issue(std::uint64_t ms, std::int64_t scene_id);  // any thread

 private:
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::uint64_t> last_ms_;
};
FlowTaskIds& flow_task_ids();

// The stored record of an accepted request: trimmed title (absent when blank), "16:9" for a blank aspect
// ratio, status "pending", the rest as sent.
FlowBridgeTask make_flow_task(const CreateFlowBridgeTask& request, std::string id,
                              std::vector<std::string> reference_image_urls,
                              std::vector<std::string> reference_image_paths, std::uint64_t created_at);

// Replaces a task of the same id silently; logs the creation line with the pending count of the table.
void insert_flow_task(FlowTaskTable& tasks, FlowBridgeTask task);

// Claims without a time, or older than FLOW_STALE_CLAIM_MS (exactly that old stays), go back to pending.
// Only the claimed tasks are looked at.
void release_stale_claims(FlowTaskTable& tasks, std::uint64_t now);

std::optional<FlowBridgeTask> claim_next_task(FlowTaskTable& tasks, const FlowClock& now);
// `batch_size` is already 1 to 4 (flow_batch_size).
std::vector<FlowBridgeTask> claim_task_batch(FlowTaskTable& tasks, std::size_t batch_size, const FlowClock& now);

// The first "limit" piece of the query whose value is `+?[0-9]+` without overflow.
std::optional<std::uint64_t> parse_batch_limit(std::optional<std::string_view> query);
// No number 4, 0 gives 1, above 4 gives 4.
std::size_t flow_batch_size(std::optional<std::uint64_t> limit);

// Both return how many tasks were removed; the job id is matched byte for byte.
std::size_t drop_pending_job_tasks(FlowTaskTable& tasks, std::string_view job_id);
std::size_t drop_open_job_tasks(FlowTaskTable& tasks, std::string_view job_id);

JobTaskCounts count_job_tasks(const FlowTaskTable& tasks, std::string_view job_id);
// The finished-job line, when nothing of the job is open and it has any task.
void log_job_all_done(std::string_view job_id, const JobTaskCounts& counts);

}  // namespace corvane::bridge
