/*
 * Exercises the task runtime through its public calls: the command and blocking pools, the
 * main-thread queue with and without an installed dispatcher, delayed main tasks, and how a thrown
 * failure is logged or turned into text. Gate lets a test hold many pool tasks blocked and still
 * release them if an assertion leaves early. LogCapture swaps in a process-wide log sink and
 * gathers lines from any thread. The log sink, the main dispatcher and the main-thread mark are
 * global, so each test puts back what it installs, and the last test leaves the test thread marked
 * as main.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support/waiting.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
// Far above anything a healthy run needs; only a hang trips it.
constexpr auto kPatience = 20s;

// Releases blocked tasks even when an assertion leaves the test early.
struct Gate {
  std::promise<void> open_promise;
  // Each task captures its own copy of this shared_future, so a task waits on shared state and
  // never touches the Gate object itself.
  std::shared_future<void> opened = open_promise.get_future().share();
  // Guards against a second set_value, which throws on a std::promise; open() may run once in the
  // test and again from the destructor.
  bool is_open = false;
  void open() {
    if (!is_open) open_promise.set_value();
    is_open = true;
  }
  ~Gate() { open(); }
};

// Registers itself as the global log sink for its whole lifetime, and the destructor clears the
// sink so no later log line reaches a destroyed object.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture() {
    set_log_sink(
        [](std::string_view line, void* self) {
          // The lambda captures nothing, so the object comes back through the context pointer
          // passed alongside it. Log lines can come from pool threads, hence the lock.
          auto* capture = static_cast<LogCapture*>(self);
          std::lock_guard lock(capture->mutex);
          capture->lines.emplace_back(line);
        },
        this);
  }
  ~LogCapture() { set_log_sink(nullptr, nullptr); }
};

// Both spawners get the same check. 64 tasks block on the gate, then a 65th quick task must still
// finish, which a pool unable to run it beside 64 blocked tasks would only do after kPatience.
TEST(Runtime, QuickTaskRunsWhileManyTasksAreBlocked) {
  using Spawner = void (*)(Task);
  for (auto [name, spawner] : {std::pair<const char*, Spawner>{"command pool", &spawn},
                               std::pair<const char*, Spawner>{"blocking pool", &spawn_blocking}}) {
    SCOPED_TRACE(name);
    Gate gate;
    std::atomic<int> started{0};
    for (int i = 0; i < 64; ++i) {
      spawner([&started, opened = gate.opened] {
        ++started;
        opened.wait();
      });
    }
    std::promise<void> quick;
    auto quick_done = quick.get_future();
    spawner([&quick] { quick.set_value(); });
    EXPECT_EQ(quick_done.wait_for(kPatience), std::future_status::ready);
    // The gate opens only after the quick task is done, so the quick task ran while the blocked
    // tasks still held their threads.
    gate.open();
    // Every blocked task had a thread of its own.
    test_support::wait_until([&] { return started == 64; }, kPatience);
    // The result of wait_until is not checked, so this line is what reports a count short of 64.
    EXPECT_EQ(started.load(), 64);
  }
}

// One failure goes through each path: command pool, blocking pool with a non-std exception, and
// the main queue. The final task shows the command pool still runs after a throw, but log lines
// may come later, so the checks poll.
TEST(Runtime, ThrowingTaskIsLoggedAndTheRuntimeGoesOn) {
  LogCapture capture;
  std::promise<void> after;
  auto after_done = after.get_future();
  spawn([] { throw std::runtime_error("disk on fire"); });
  spawn_blocking([] { throw 42; });
  post_to_main([] { throw std::logic_error("main hiccup"); });
  spawn([&after] { after.set_value(); });
  ASSERT_EQ(after_done.wait_for(kPatience), std::future_status::ready);

  // Rescans every captured line under the mutex until one contains the text or kPatience runs out.
  auto seen = [&](const std::string& text) {
    return test_support::wait_until(
        [&] {
          std::lock_guard lock(capture.mutex);
          for (const auto& line : capture.lines) {
            if (line.find(text) != std::string::npos) return true;
          }
          return false;
        },
        kPatience);
  };
  EXPECT_TRUE(seen("job failed: disk on fire"));
  // A thrown int carries no message, so it is described as an unknown error.
  EXPECT_TRUE(seen("job failed: unknown error"));
  EXPECT_TRUE(seen("job failed: main hiccup"));
}

TEST(Runtime, DescribeFailure) {
  // Turns a throwing callable into an exception_ptr, or an empty one when nothing is thrown.
  auto capture = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"std exception", capture([] { throw std::runtime_error("no space left"); }), "job failed: no space left"},
      {"non-std exception", capture([] { throw 7; }), "job failed: unknown error"},
      {"no exception", nullptr, "job failed: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_failure(c.failure), c.expected);
  }
}

// run_blocking yields either the value or an error whose message uses the same "job failed:" text.
// A callable returning void still counts as success.
TEST(Runtime, RunBlockingGivesValueOrFailureText) {
  auto value = run_blocking([] { return 6 * 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto failed = run_blocking([]() -> int { throw std::runtime_error("dialog crashed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "job failed: dialog crashed");
  auto nothing = run_blocking([] {});
  EXPECT_TRUE(nothing);
}

// No dispatcher is installed, so the runtime runs main tasks itself. order is pushed without a
// lock, which holds only if tasks never overlap, and the concurrent counter checks exactly that.
// The test thread itself is not the main thread here.
TEST(Runtime, MainTasksRunOneAtATimeInPostingOrderWithoutADispatcher) {
  std::vector<int> order;
  std::atomic<int> concurrent{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> all_on_main{true};
  std::promise<void> done;
  auto finished = done.get_future();
  EXPECT_FALSE(on_main_thread());
  for (int i = 0; i < 200; ++i) {
    post_to_main([&, i] {
      if (++concurrent > 1) overlapped = true;
      if (!on_main_thread()) all_on_main = false;
      order.push_back(i);
      --concurrent;
      if (i == 199) done.set_value();
    });
  }
  ASSERT_EQ(finished.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(all_on_main);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(Runtime, DelayedMainTasksRunInTheOrderOfTheirTimesNotBefore) {
  // Taken before posting, so a task run at or after its delay always shows an elapsed time at
  // least that delay, for example at least 100 ms for the first.
  const auto posted = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::vector<std::pair<int, std::chrono::steady_clock::duration>> ran;
  std::promise<void> done;
  auto finished = done.get_future();
  // The later task is posted first: the earlier one must not wait behind it.
  for (const int ms : {300, 100, 200}) {
    post_to_main_after(std::chrono::milliseconds(ms), [&, ms] {
      EXPECT_TRUE(on_main_thread());
      std::lock_guard lock(mutex);
      ran.emplace_back(ms, std::chrono::steady_clock::now() - posted);
      if (ran.size() == 3) done.set_value();
    });
  }
  ASSERT_EQ(finished.wait_for(kPatience), std::future_status::ready);
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), 3u);
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].first, std::vector<int>({100, 200, 300})[i]);
    EXPECT_GE(ran[i].second, std::chrono::milliseconds(ran[i].first));
  }
}

// With a dispatcher installed, posted tasks are handed over instead of run, so ran stays 0. The
// dispatcher is cleared before the handed tasks are called directly. The throwing one must be
// caught inside the task, and LogCapture receives its log line.
TEST(Runtime, InstalledDispatcherReceivesMainTasks) {
  std::vector<Task> handed;
  set_main_dispatcher([&handed](Task task) { handed.push_back(std::move(task)); });
  int ran = 0;
  post_to_main([&ran] { ++ran; });
  post_to_main([] { throw std::runtime_error("caught by the runtime"); });
  set_main_dispatcher(nullptr);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(ran, 0);
  LogCapture capture;
  for (auto& task : handed) task();  // the event loop would do this; a throw must not escape
  EXPECT_EQ(ran, 1);

  // From here on the test thread counts as main, while a command-pool thread still reports false.
  set_main_thread();
  EXPECT_TRUE(on_main_thread());
  std::promise<bool> elsewhere;
  spawn([&elsewhere] { elsewhere.set_value(on_main_thread()); });
  EXPECT_FALSE(elsewhere.get_future().get());
}

}  // namespace
}  // namespace corvane::runtime
