/*
 * Keeps the task map and its indexes in step. Every write goes through put, update or
 * erase_job_tasks. Each one unindexes a record before it changes or leaves, and indexes it again
 * afterwards. This keeps the pending set, the claimed set, the per-status counts and the per-job
 * counts matching the stored records. The indexes hold pointers into the unordered_map's nodes,
 * and those pointers survive rehashing, so they stay valid until the record is erased.
 */
#include "bridge/task_table.hpp"

#include <stdexcept>

namespace corvane::bridge {
namespace {

// The slot order matches status_counts_; a status outside these four is still stored, but it only
// adds to its job's total.
constexpr std::array<std::string_view, 4> kStatuses = {"pending", "claimed", "completed", "failed"};

std::optional<std::size_t> status_slot(std::string_view status) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i] == status) return i;
  }
  return std::nullopt;
}

// step is +1 from index and -1 from unindex; the unsigned count goes through int64 and back, so 3
// with step -1 becomes 2.
void add_to(JobTaskCounts& counts, std::string_view status, std::int64_t step) {
  auto apply = [step](std::uint64_t& n) { n = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + step); };
  apply(counts.total);
  if (status == kStatuses[0]) apply(counts.pending);
  if (status == kStatuses[1]) apply(counts.claimed);
  if (status == kStatuses[2]) apply(counts.completed);
  if (status == kStatuses[3]) apply(counts.failed);
}

}  // namespace

// Ids are unique table keys, so two distinct tasks never compare equal and pending_ never drops
// one as a duplicate; priority 5 precedes priority 1 whatever the scenes, and at equal priority
// scene 2 precedes scene 7.
bool queued_before(const FlowBridgeTask& a, const FlowBridgeTask& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  if (a.scene_id != b.scene_id) return a.scene_id < b.scene_id;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;  // std::string compares as unsigned bytes
}

const FlowBridgeTask* FlowTaskTable::find(const std::string& id) const {
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : &it->second;
}

const FlowBridgeTask& FlowTaskTable::at(const std::string& id) const {
  if (const FlowBridgeTask* task = find(id)) return *task;
  throw std::out_of_range("no task " + id);
}

// The old record must leave the indexes before it is overwritten, because pending_ finds it by its
// current ordering fields; the node is reused, so index re-adds the same address.
void FlowTaskTable::put(FlowBridgeTask task) {
  auto it = tasks_.find(task.id);
  if (it != tasks_.end()) {
    unindex(it->second);
    it->second = std::move(task);
  } else {
    // The id is copied first because task is moved within the same call, and the order in which
    // arguments are evaluated is unspecified.
    std::string id = task.id;
    it = tasks_.emplace(std::move(id), std::move(task)).first;
  }
  index(it->second);
}

bool FlowTaskTable::update(const std::string& id, const std::function<void(FlowBridgeTask&)>& change) {
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  // pending_ must find the record under its old ordering fields, and the counts must move from the
  // old status to the new one, so the order unindex, change, index is required.
  unindex(it->second);
  change(it->second);
  index(it->second);
  return true;
}

std::size_t FlowTaskTable::erase_job_tasks(std::string_view job_id,
                                           const std::function<bool(const std::string& status)>& drop) {
  auto job = jobs_.find(std::string(job_id));
  if (job == jobs_.end()) return 0;
  // Ids are gathered first because unindex erases from the set being walked and may erase the job
  // entry itself.
  std::vector<std::string> doomed;
  for (const FlowBridgeTask* task : job->second.tasks) {
    if (drop(task->status)) doomed.push_back(task->id);
  }
  for (const std::string& id : doomed) {
    auto it = tasks_.find(id);
    unindex(it->second);
    tasks_.erase(it);
  }
  return doomed.size();
}

std::size_t FlowTaskTable::count_status(std::string_view status) const {
  auto slot = status_slot(status);
  return slot ? status_counts_[*slot] : 0;
}

JobTaskCounts FlowTaskTable::job_counts(std::string_view job_id) const {
  auto job = jobs_.find(std::string(job_id));
  // A job with no stored tasks, never seen or emptied, answers all zeros.
  return job == jobs_.end() ? JobTaskCounts{} : job->second.counts;
}

std::vector<std::string> FlowTaskTable::queued_ids(std::size_t limit) const {
  std::vector<std::string> ids;
  // pending_ iterates in queue order; a limit of 0 gives an empty list.
  for (auto it = pending_.begin(); it != pending_.end() && ids.size() < limit; ++it) ids.push_back((*it)->id);
  return ids;
}

std::vector<std::string> FlowTaskTable::claimed_ids() const {
  std::vector<std::string> ids;
  ids.reserve(claimed_.size());
  for (const FlowBridgeTask* task : claimed_) ids.push_back(task->id);
  return ids;
}

void FlowTaskTable::index(const FlowBridgeTask& task) {
  if (auto slot = status_slot(task.status)) ++status_counts_[*slot];
  if (task.status == kStatuses[0]) pending_.insert(&task);
  if (task.status == kStatuses[1]) claimed_.insert(&task);
  // operator[] creates the job entry on its first task; unindex removes it once its last task
  // leaves.
  Job& job = jobs_[task.job_id];
  add_to(job.counts, task.status, 1);
  job.tasks.insert(&task);
}

void FlowTaskTable::unindex(const FlowBridgeTask& task) {
  if (auto slot = status_slot(task.status)) --status_counts_[*slot];
  if (task.status == kStatuses[0]) pending_.erase(&task);
  if (task.status == kStatuses[1]) claimed_.erase(&task);
  auto job = jobs_.find(task.job_id);
  if (job == jobs_.end()) return;
  add_to(job->second.counts, task.status, -1);
  job->second.tasks.erase(&task);
  if (job->second.tasks.empty()) jobs_.erase(job);
}

}  // namespace corvane::bridge
