// The table of Flow tasks inside FlowBridgeState, with the indexes that keep the queue's questions cheap
// however many tasks it holds: the pending tasks in queue order, the claimed ones, and counts per status
// and per job. Tasks change only through the table, so the indexes always agree with the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::bridge {

// One queued Flow image task. Its JSON form has all fifteen fields under their snake_case names in
// ascending key order, absent values as null.
struct FlowBridgeTask {
  std::string id;      // "flow_{ms}_{scene}", also its key in the table
  std::string job_id;  // exactly as sent
  std::optional<std::string> project_title;
  std::int64_t scene_id = 0;
  std::string prompt;
  std::string aspect_ratio;
  std::vector<std::string> reference_image_urls;
  std::vector<std::string> reference_image_paths;
  std::string status;                          // "pending", "claimed", "completed" or "failed"
  std::optional<std::string> result_url;       // only while "completed"
  std::optional<std::string> result_data_url;  // never set
  std::optional<std::string> error;            // only while "failed"
  std::uint64_t created_at = 0;                // ms since the epoch
  std::optional<std::uint64_t> claimed_at;
  std::int64_t priority = 0;
};

// The counts of one job's tasks: by status, and all of them.
struct JobTaskCounts {
  std::uint64_t pending = 0;
  std::uint64_t claimed = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  std::uint64_t remaining() const { return pending + claimed; }
};

// Queue order: priority descending, scene ascending, created_at ascending, id bytewise ascending.
bool queued_before(const FlowBridgeTask& a, const FlowBridgeTask& b);

class FlowTaskTable {
 public:
  using Map = std::unordered_map<std::string, FlowBridgeTask>;
  using const_iterator = Map::const_iterator;

  FlowTaskTable() = default;
  FlowTaskTable(const FlowTaskTable&) = delete;  // the indexes point into the records
  FlowTaskTable& operator=(const FlowTaskTable&) = delete;

  const_iterator begin() const { return tasks_.begin(); }
  const_iterator end() const { return tasks_.end(); }
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  // Null when no task has the id.
  const FlowBridgeTask* find(const std::string& id) const;
  // Throws std::out_of_range when no task has the id.
  const FlowBridgeTask& at(const std::string& id) const;

  // Stores the task under its id, replacing (and discarding) a task of that id.
  void put(FlowBridgeTask task);
  // Runs `change` on the stored task and indexes it anew; false when no task has the id. `change` must
  // not change the id.
  bool update(const std::string& id, const std::function<void(FlowBridgeTask&)>& change);
  // Removes the tasks of the job whose status `drop` accepts; answers how many.
  std::size_t erase_job_tasks(std::string_view job_id, const std::function<bool(const std::string& status)>& drop);

  // Tasks whose status is exactly `status` (one of the four; any other text counts 0).
  std::size_t count_status(std::string_view status) const;
  JobTaskCounts job_counts(std::string_view job_id) const;
  // Pending ids in queue order, at most `limit`.
  std::vector<std::string> queued_ids(std::size_t limit = SIZE_MAX) const;
  // Ids of the claimed tasks, in no particular order.
  std::vector<std::string> claimed_ids() const;

 private:
  struct QueueOrder {
    bool operator()(const FlowBridgeTask* a, const FlowBridgeTask* b) const { return queued_before(*a, *b); }
  };
  struct Job {
    JobTaskCounts counts;
    std::unordered_set<const FlowBridgeTask*> tasks;
  };

  void index(const FlowBridgeTask& task);
  void unindex(const FlowBridgeTask& task);

  Map tasks_;
  std::set<const FlowBridgeTask*, QueueOrder> pending_;
  std::unordered_set<const FlowBridgeTask*> claimed_;
  std::array<std::size_t, 4> status_counts_{};  // pending, claimed, completed, failed
  std::unordered_map<std::string, Job> jobs_;
};

}  // namespace corvane::bridge
