/*
 * Exercises the flow task queue with a hand-set clock: building tasks and ids, the order in which
 * pending tasks are handed out, the cap of four open claims across all jobs, release of stale
 * claims, parsing of the batch limit, per-job clearing and cancelling, and agreement between the
 * table's indexes and its records. The Queue fixture adds tasks and claims them through
 * claim_task_batch, and tests move time by assigning its now. Two further tests drive the same
 * code through the HTTP routes and through many threads calling the handlers directly against one
 * shared state.
 */
#include "bridge/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/handlers.hpp"
#include "bridge/router_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace corvane::bridge {
namespace {

using ::corvane::test_support::LogCapture;

// A table driven by a hand-set clock.
struct Queue {
  // clock captures this, so a copied or moved Queue would keep reading the original's now. Each
  // test therefore builds its own Queue in place.
  FlowTaskTable tasks;
  std::uint64_t now = 1'700'000'000'000;
  FlowClock clock = [this] { return now; };

  // The table size is appended to the id, so tasks added in the same millisecond for the same
  // scene still get distinct keys. For example, the second task added for scene 1 is
  // new_flow_task_id(now, 1) + "_1". A created value of 0 means the current now.
  std::string add(std::string job, std::int64_t scene, std::int64_t priority = 0, std::uint64_t created = 0) {
    CreateFlowBridgeTask request;
    request.job_id = std::move(job);
    request.scene_id = scene;
    request.prompt = "p";
    request.priority = priority;
    std::string id = new_flow_task_id(created ? created : now, scene) + "_" + std::to_string(tasks.size());
    insert_flow_task(tasks, make_flow_task(request, id, {}, {}, created ? created : now));
    return id;
  }
  std::vector<std::string> claim_all() {
    std::vector<std::string> out;
    for (auto& task : claim_task_batch(tasks, FLOW_CLAIM_LIMIT, clock)) out.push_back(task.id);
    return out;
  }
  std::size_t claimed() const {
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const auto& e) { return e.second.status == "claimed"; }));
  }
};

// Title is trimmed, and a blank title becomes nullopt. A blank aspect ratio becomes 16:9, but a
// non-blank one is kept untrimmed. job_id and prompt are never trimmed.
TEST(QueueTest, MakeTaskNormalisesTitleAndAspectRatio) {
  struct Case {
    std::optional<std::string> title;
    std::string aspect;
    std::optional<std::string> stored_title;
    std::string stored_aspect;
  } cases[] = {
      {"  My film ", "", "My film", "16:9"},
      {"   ", " \t", std::nullopt, "16:9"},
      {std::nullopt, " 9:16 ", std::nullopt, " 9:16 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    CreateFlowBridgeTask request{" job ", c.title, -3, " prompt ", c.aspect, {}, 7};
    // The id passes through unchanged as new_flow_task_id(12, -3), which is flow_12_-3, and
    // created_at comes from the last argument.
    FlowBridgeTask task = make_flow_task(request, new_flow_task_id(12, -3), {}, {}, 15);
    EXPECT_EQ(task.id, "flow_12_-3");
    EXPECT_EQ(task.job_id, " job ");
    EXPECT_EQ(task.prompt, " prompt ");
    EXPECT_EQ(task.project_title, c.stored_title);
    EXPECT_EQ(task.aspect_ratio, c.stored_aspect);
    EXPECT_EQ(task.status, "pending");
    EXPECT_EQ(task.created_at, 15u);
    EXPECT_FALSE(task.claimed_at);
  }
}

TEST(QueueTest, IdsNeverRepeatYetKeepTheirForm) {
  FlowTaskIds ids;
  // Within one scene, the time part is raised above the last one issued whenever the clock repeats
  // or goes back. So 1000 then 1000 gives 1001, and 999 later gives 1002. Each scene keeps its own
  // counter, and a time already ahead is used as given.
  EXPECT_EQ(ids.issue(1000, 3), "flow_1000_3");
  EXPECT_EQ(ids.issue(1000, 3), "flow_1001_3");  // same millisecond, same scene
  EXPECT_EQ(ids.issue(1000, 4), "flow_1000_4");  // another scene needs no bump
  EXPECT_EQ(ids.issue(999, 3), "flow_1002_3");   // the clock went back
  EXPECT_EQ(ids.issue(5000, 3), "flow_5000_3");
  EXPECT_EQ(ids.issue(7, -3), "flow_7_-3");
}

// Queue order: higher priority first, then lower scene id, then earlier created_at. That is why
// scene 1 at 200 and 300 go before scene 2 at 100. Two rounds are needed because only four claims
// can be open, and completing the first four frees the slots for low.
TEST(QueueTest, PendingTasksGoOutInQueueOrder) {
  Queue q;
  std::string low = q.add("j", 1, -3);
  std::string high = q.add("j", 9, 5);
  std::string mid_scene2 = q.add("j", 2, 0, 100);
  std::string mid_scene1_late = q.add("j", 1, 0, 300);
  std::string mid_scene1_early = q.add("j", 1, 0, 200);
  std::vector<std::string> order;
  for (int i = 0; i < 2; ++i) {
    for (auto& id : q.claim_all()) order.push_back(id);
    for (const std::string& id : q.tasks.claimed_ids()) {
      q.tasks.update(id, [](FlowBridgeTask& task) { task.status = "completed"; });
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{high, mid_scene1_early, mid_scene1_late, mid_scene2, low}));

  // Equal in everything but the id: bytewise order of the ids.
  FlowTaskTable tasks;
  for (std::string id : {"flow_1_1b", "flow_1_1", "flow_1_1a"}) {
    FlowBridgeTask task;
    task.id = id;
    task.status = "pending";
    tasks.put(task);
  }
  std::uint64_t now = 5;
  std::vector<std::string> ids;
  for (auto& task : claim_task_batch(tasks, 4, [&] { return now; })) ids.push_back(task.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"flow_1_1", "flow_1_1a", "flow_1_1b"}));
}

TEST(QueueTest, AtMostFourClaimsAcrossJobs) {
  Queue q;
  // The cap of four counts claims across jobs a and b together. After one claim is completed,
  // exactly one more slot opens, and the claimed count returns to 4.
  for (int i = 0; i < 14; ++i) q.add(i % 2 ? "a" : "b", i);
  EXPECT_EQ(q.claim_all().size(), 4u);
  EXPECT_FALSE(claim_next_task(q.tasks, q.clock));
  EXPECT_TRUE(claim_task_batch(q.tasks, 4, q.clock).empty());
  q.tasks.update(q.tasks.claimed_ids().front(), [](FlowBridgeTask& task) { task.status = "completed"; });
  EXPECT_EQ(claim_task_batch(q.tasks, 4, q.clock).size(), 1u);
  EXPECT_EQ(q.claimed(), 4u);

  struct Case {
    std::size_t already;
    std::size_t batch;
    std::size_t gets;
  } cases[] = {{3, 4, 1}, {2, 3, 2}, {0, 2, 2}, {0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.already * 10 + c.batch);
    Queue fresh;
    for (int i = 0; i < 10; ++i) fresh.add("j", i);
    EXPECT_EQ(claim_task_batch(fresh.tasks, c.already, fresh.clock).size(), c.already);
    auto got = claim_task_batch(fresh.tasks, c.batch, fresh.clock);
    EXPECT_EQ(got.size(), c.gets);
    // Every claimed task is stamped with the clock's time at the moment of the claim.
    for (auto& task : got) EXPECT_EQ(task.claimed_at, fresh.now);
  }
}

TEST(QueueTest, StaleClaimsReturnAfterFifteenMinutesExactly) {
  LogCapture log;
  Queue q;
  for (int i = 0; i < 4; ++i) q.add("j", i);
  std::string extra = q.add("j", 9);
  std::uint64_t claimed_at = q.now;
  ASSERT_EQ(q.claim_all().size(), 4u);

  // A claim is stale only when its age is strictly greater than FLOW_STALE_CLAIM_MS, so equality
  // keeps all four claimed and leaves no slot free.
  q.now = claimed_at + FLOW_STALE_CLAIM_MS;  // exactly 900,000 ms: every claim survives
  EXPECT_FALSE(claim_next_task(q.tasks, q.clock));
  EXPECT_EQ(q.claimed(), 4u);

  // All four stale claims return to pending inside the same claim_next_task call, which then hands
  // out the first in queue order. That leaves one claimed task.
  q.now = claimed_at + FLOW_STALE_CLAIM_MS + 1;  // released, and handed out again by the same request
  auto again = claim_next_task(q.tasks, q.clock);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, extra);  // scene 0 comes before scene 9
  EXPECT_EQ(again->claimed_at, q.now);
  EXPECT_EQ(q.claimed(), 1u);
  // The key is rebuilt as add made it: the second task added, scene 1, gets the suffix _1.
  auto& released = q.tasks.at(new_flow_task_id(claimed_at, 1) + "_1");
  EXPECT_EQ(released.status, "pending");
  EXPECT_FALSE(released.claimed_at);
  EXPECT_TRUE(log.has(fmt::format("[FlowBridge] stale claimed task released id={} job=\"j\" scene=1", released.id)));

  // A claim time in the future (the clock was set back) and a claimed task without a time.
  Queue odd;
  // A claim time ahead of now is not treated as stale, which shows the age is not computed by
  // wrapping unsigned subtraction. A claimed task with no claim time is released.
  std::string future = odd.add("j", 1);
  std::string timeless = odd.add("j", 2);
  odd.tasks.update(future, [&](FlowBridgeTask& task) {
    task.status = "claimed";
    task.claimed_at = odd.now + 5'000'000;
  });
  odd.tasks.update(timeless, [](FlowBridgeTask& task) { task.status = "claimed"; });
  release_stale_claims(odd.tasks, odd.now);
  EXPECT_EQ(odd.tasks.at(future).status, "claimed");
  EXPECT_EQ(odd.tasks.at(timeless).status, "pending");
}

// The first value that parses wins: limit=abc&limit=3 gives 3, and limit=2&limit=3 gives 2. 0
// rises to 1, and anything above 4 comes back as 4. A single leading + is accepted. A differently
// cased name, a space, a second +, a second =, an empty value, -1, or a missing or unparsable
// query all give the default of 4. A value beyond 64 bits is skipped in favour of the next one.
TEST(QueueTest, BatchLimitFromTheQuery) {
  struct Case {
    std::optional<std::string_view> query;
    std::size_t size;
  } cases[] = {
      {std::nullopt, 4},
      {"", 4},
      {"limit=0", 1},
      {"limit=9", 4},
      {"limit=abc", 4},
      {"limit=-1", 4},
      {"limit=abc&limit=3", 3},
      {"limit=2&limit=3", 2},
      {"limit=+2", 2},
      {"LIMIT=2", 4},
      {"limit=2=3", 4},
      {"x=1&limit=3", 3},
      {"limit", 4},
      {"limit=", 4},
      {"limit=18446744073709551615", 4},
      {"limit=18446744073709551616&limit=1", 1},
      {"limit= 2", 4},
      {"limit=++2", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.value_or("<none>"));
    EXPECT_EQ(flow_batch_size(parse_batch_limit(c.query)), c.size);
  }
}

TEST(QueueTest, CancelAndClearTouchOnlyTheirJobsOpenTasks) {
  Queue q;
  std::map<std::string, std::string> status_of;
  auto add = [&](std::string job, std::string status) {
    // Using the table size as the scene keeps scenes and key suffixes distinct.
    std::string id = q.add(job, static_cast<std::int64_t>(q.tasks.size()));
    q.tasks.update(id, [&](FlowBridgeTask& task) { task.status = status; });
  };
  // Job ids are compared exactly, so " J " is a separate job from "J". Each job gets two pending
  // tasks, one claimed, one completed and one failed.
  for (std::string job : {"J", " J "}) {
    for (std::string status : {"pending", "pending", "claimed", "completed", "failed"}) add(job, status);
  }
  EXPECT_EQ(drop_pending_job_tasks(q.tasks, "J"), 2u);
  EXPECT_EQ(count_job_tasks(q.tasks, "J").claimed, 1u);
  // drop_open_job_tasks removes both pending and claimed tasks. Here only the claimed one is left
  // to remove, and completed and failed tasks stay.
  EXPECT_EQ(drop_open_job_tasks(q.tasks, "J"), 1u);
  auto j = count_job_tasks(q.tasks, "J");
  EXPECT_EQ(j.total, 2u);
  EXPECT_EQ(j.completed, 1u);
  EXPECT_EQ(j.failed, 1u);
  auto spaced = count_job_tasks(q.tasks, " J ");
  EXPECT_EQ(spaced.total, 5u);
  EXPECT_EQ(spaced.remaining(), 3u);
  EXPECT_EQ(drop_open_job_tasks(q.tasks, " J "), 3u);
  EXPECT_EQ(drop_open_job_tasks(q.tasks, "nobody"), 0u);
}

// The table's indexes against a plain scan of its records, over a long random run of the changes the
// routes make: puts (new and replacing), status changes, claims, releases and job removals.
TEST(QueueTest, TableIndexesAgreeWithTheRecords) {
  FlowTaskTable tasks;
  std::mt19937 random(7);
  // Draws uniformly from 0 to n-1, so n must be nonzero. The fixed seed keeps every run identical.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::vector<std::string> statuses{"pending", "claimed", "completed", "failed"};
  const std::vector<std::string> jobs{"a", "b", " a", "c"};
  for (int step = 0; step < 4000; ++step) {
    // Ids are drawn from just 300 values, so puts often replace existing records and updates often
    // hit tasks already seen.
    const std::string id = "flow_" + std::to_string(pick(300));
    switch (pick(4)) {
      case 0: {
        FlowBridgeTask task;
        task.id = id;
        task.job_id = jobs[pick(jobs.size())];
        task.status = statuses[pick(statuses.size())];
        task.priority = static_cast<std::int64_t>(pick(3)) - 1;
        task.scene_id = static_cast<std::int64_t>(pick(5));
        task.created_at = pick(4);
        tasks.put(task);
        break;
      }
      case 1:
        tasks.update(id, [&](FlowBridgeTask& task) { task.status = statuses[pick(statuses.size())]; });
        break;
      case 2:
        tasks.update(id, [&](FlowBridgeTask& task) { task.priority = static_cast<std::int64_t>(pick(3)) - 1; });
        break;
      default:
        if (pick(10) == 0) {
          const std::string job = jobs[pick(jobs.size())];
          drop_pending_job_tasks(tasks, job);
        }
        break;
    }
    // Checks on step 0 and every 50th step after it, rebuilding the expected indexes by scanning
    // every record.
    if (step % 50 != 0) continue;
    std::vector<std::string> pending;
    std::map<std::string, JobTaskCounts> counts;
    std::map<std::string, std::size_t> by_status;
    for (const auto& [key, task] : tasks) {
      ASSERT_EQ(key, task.id);
      if (task.status == "pending") pending.push_back(key);
      ++by_status[task.status];
      JobTaskCounts& job = counts[task.job_id];
      ++job.total;
      job.pending += task.status == "pending";
      job.claimed += task.status == "claimed";
      job.completed += task.status == "completed";
      job.failed += task.status == "failed";
    }
    // queued_ids() must equal all pending keys sorted by queued_before, which is the order claims
    // use.
    std::sort(pending.begin(), pending.end(),
              [&](const std::string& x, const std::string& y) { return queued_before(tasks.at(x), tasks.at(y)); });
    ASSERT_EQ(tasks.queued_ids(), pending) << "step " << step;
    for (const std::string& status : statuses) ASSERT_EQ(tasks.count_status(status), by_status[status]);
    ASSERT_EQ(tasks.claimed_ids().size(), by_status["claimed"]);
    for (const std::string& job : jobs) {
      JobTaskCounts got = count_job_tasks(tasks, job);
      JobTaskCounts want = counts[job];
      ASSERT_EQ(std::tie(got.pending, got.claimed, got.completed, got.failed, got.total),
                std::tie(want.pending, want.claimed, want.completed, want.failed, want.total))
          << "job " << job << " at step " << step;
    }
  }
}

// The queue routes end to end: create, claim, cancel, clear, and the ALL DONE line of a finished job.
TEST(QueueTest, Routes) {
  LogCapture log;
  test_support::RouterClient bridge(test_support::make_bridge_state());
  std::vector<std::string> ids;
  for (int scene = 1; scene <= 3; ++scene) {
    auto reply = bridge.post(
        "/tasks", fmt::format(R"({{"jobId":"job-1","sceneId":{},"prompt":"a cat","projectTitle":"  "}})", scene));
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json task = reply.json();
    EXPECT_EQ(task["status"], "pending");
    EXPECT_EQ(task["aspect_ratio"], "16:9");
    EXPECT_TRUE(task["project_title"].is_null());
    ids.push_back(task["id"].get<std::string>());
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  EXPECT_EQ(bridge.post("/tasks", R"({"jobId":"  ","sceneId":1,"prompt":"x"})").body,
            R"({"error":"jobId and prompt are required"})");
  EXPECT_EQ(bridge.post("/tasks", "").status, 400);

  // /tasks/next answers with a single task object, here the first created. next-batch with limit=1
  // then claims only the second.
  auto next = bridge.get("/tasks/next?limit=1");
  EXPECT_EQ(next.json()["id"], ids[0]);
  auto batch = bridge.get("/tasks/next-batch?limit=1").json();
  ASSERT_EQ(batch["tasks"].size(), 1u);
  EXPECT_EQ(batch["tasks"][0]["id"], ids[1]);
  EXPECT_EQ(bridge.get("/tasks/" + ids[1]).json()["status"], "claimed");
  EXPECT_EQ(bridge.get("/tasks/nope").body, R"({"error":"Task not found"})");

  // Only the third task is still pending, so one is removed and the two claimed tasks stay.
  EXPECT_EQ(bridge.post("/tasks/clear-pending", R"({"jobId":"job-1"})").body, R"({"removed":1,"success":true})");
  EXPECT_TRUE(log.has("[FlowBridge] cleared pending tasks job=\"job-1\" removed=1"));
  EXPECT_EQ(bridge.post("/tasks/cancel-job", R"({"jobId":"   "})").body, R"({"error":"jobId is required"})");

  // An empty error string is kept as given. ALL DONE is not logged yet because the second task is
  // still claimed.
  EXPECT_EQ(bridge.post("/tasks/" + ids[0] + "/fail", R"({"error":""})").json()["error"], "");
  EXPECT_FALSE(log.has("[FlowBridge] ALL DONE job=\"job-1\" total=2 completed=0 failed=1"));
  // A body that is not JSON gets the default error text. With the third task removed, the job
  // totals 2, both failed, so ALL DONE is logged.
  EXPECT_EQ(bridge.post("/tasks/" + ids[1] + "/fail", "not json").json()["error"], "Flow generation failed");
  EXPECT_TRUE(log.has("[FlowBridge] ALL DONE job=\"job-1\" total=2 completed=0 failed=2"));
  // Failing an already failed task logs ALL DONE again.
  bridge.post("/tasks/" + ids[1] + "/fail", "{}");
  EXPECT_EQ(log.count("[FlowBridge] ALL DONE job=\"job-1\" total=2 completed=0 failed=2"), 2u);  // repeated

  EXPECT_EQ(bridge.post("/tasks/cancel-job", R"({"jobId":"job-1"})").body, R"({"removed":0,"success":true})");
  EXPECT_TRUE(log.has("[FlowBridge] cancelled open tasks job=\"job-1\" removed=0"));
}

// Many extensions asking at once: no task is ever handed out twice, and every one is handed out.
TEST(QueueConcurrencyTest, ThirtyTwoThreadsNeverClaimATaskTwice) {
  auto state = test_support::make_bridge_state();
  constexpr int kTasks = 300;
  {
    std::lock_guard lock(state->mutex);
    for (int i = 0; i < kTasks; ++i) {
      // Each scene id gives a distinct id at the same millisecond, and i % 3 spreads priorities.
      CreateFlowBridgeTask request{"job", std::nullopt, i, "p", "", {}, i % 3};
      insert_flow_task(state->tasks, make_flow_task(request, new_flow_task_id(1, i), {}, {}, 1));
    }
  }
  LogCapture quiet;
  std::mutex seen_mutex;
  std::multiset<std::string> seen;
  std::atomic<int> over_limit{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        // Odd threads claim one task at a time and even threads claim batches of two, so both
        // handlers compete for the same slots.
        FlowBridgeAnswer answer = t % 2 ? handle_next_task(*state) : handle_next_batch("limit=2", *state);
        std::string body = answer.bytes.substr(answer.bytes.find("\r\n\r\n") + 4);
        Json json = Json::parse(body);
        std::vector<std::string> got;
        if (json.contains("tasks")) {
          for (auto& task : json["tasks"]) got.push_back(task["id"]);
        } else if (json.contains("id")) {
          got.push_back(json["id"]);
        }
        {
          std::lock_guard lock(state->mutex);
          // Counted under the state mutex after each answer. Any moment with more than four
          // claimed tasks is recorded.
          if (std::count_if(state->tasks.begin(), state->tasks.end(),
                            [](auto& e) { return e.second.status == "claimed"; }) > 4) {
            ++over_limit;
          }
        }
        // An empty answer ends the thread only when nothing is pending or claimed. Otherwise other
        // threads hold the slots, so it waits briefly and asks again.
        if (got.empty()) {
          std::lock_guard lock(state->mutex);
          bool open = std::any_of(state->tasks.begin(), state->tasks.end(),
                                  [](auto& e) { return e.second.status == "pending" || e.second.status == "claimed"; });
          if (!open) return;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        for (auto& id : got) {
          {
            std::lock_guard lock(seen_mutex);
            seen.insert(id);
          }
          // Failing each claimed task closes it and frees its slot for the next claim.
          FlowBridgeRequest fail{"POST", "/tasks/" + id + "/fail", {}, R"({"error":"done"})"};
          handle_fail_task(id, fail, *state);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(over_limit, 0);
  // A multiset size of 300 together with 300 distinct ids means each task was handed out exactly
  // once.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace corvane::bridge
