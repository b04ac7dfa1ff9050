// The task runtime. Both pools grow instead of queueing behind busy threads: a command body may wait
// minutes on a child, a download or a dialog, and a queue behind such bodies would delay every quick
// call. Idle threads leave after a while, so a burst does not keep its threads forever.
#include "core/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace corvane::runtime {
namespace {

constexpr auto kIdleExit = std::chrono::seconds(30);

std::atomic<void (*)()> g_pool_thread_start{nullptr};

void run_guarded(Task& task, const char* pool) {
  try {
    task();
  } catch (...) {
    logf("[runtime] {} task ended abnormally: {}", pool,
         log_value(describe_failure(std::current_exception()), LOG_TEXT_MAX_BYTES));
  }
}

// A pool that starts a thread whenever a task arrives and no thread is waiting for work.
class GrowingPool {
 public:
  explicit GrowingPool(const char* name) : name_(name) {}

  void post(Task task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    const bool idle_thread = queue_.size() <= waiting_;
    // The lock goes first: a thread woken while it is still held would only wake to sleep on it again,
    // and each wake-up is a system call on the poster's thread, which for a page call is the event loop.
    lock.unlock();
    if (idle_thread) {
      work_.notify_one();
      return;
    }
    start_thread();
  }

 private:
  void start_thread() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: the task stays queued for the next thread that becomes free.
      logf("[runtime] cannot start a {} thread: {}", name_, e.what());
    }
  }

  void work() {
    if (const auto start = g_pool_thread_start.load()) start();
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++waiting_;
        bool woke = work_.wait_for(lock, kIdleExit, [&] { return !queue_.empty(); });
        --waiting_;
        if (!woke) return;
      }
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task, name_);
      task = nullptr;  // captured state is released on this thread, outside the lock
      lock.lock();
    }
  }

  const char* name_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Task> queue_;
  std::size_t waiting_ = 0;
};

// Stands in for the event-loop thread while no dispatcher is installed: one thread, posting order.
class SerialThread {
 public:
  void post(Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!started_) {
      started_ = true;
      std::thread([this] { work(); }).detach();
    }
    work_.notify_one();
  }
  bool on_this_thread() const { return id_.load() == std::this_thread::get_id(); }

 private:
  void work() {
    id_ = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task, "main");
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Task> queue_;
  bool started_ = false;
  std::atomic<std::thread::id> id_{};
};

// Holds tasks until their time, then hands them to the event-loop thread.
class DelayedPosts {
 public:
  void post(std::chrono::steady_clock::time_point when, Task task) {
    std::lock_guard lock(mutex_);
    due_.emplace(when, std::move(task));
    if (!started_) {
      try {
        std::thread([this] { work(); }).detach();
        started_ = true;
      } catch (const std::system_error& e) {
        // The task waits for the next post, which tries again.
        logf("[runtime] cannot start the timer thread: {}", e.what());
      }
    }
    changed_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !due_.empty(); });
      const auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        // An earlier task posted meanwhile wakes us too.
        changed_.wait_until(lock, first->first);
        continue;
      }
      Task task = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      post_to_main(std::move(task));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, Task> due_;
  bool started_ = false;
};

// Never destroyed: detached pool threads may still run while static objects are torn down at exit.
GrowingPool& command_pool() {
  static auto* pool = new GrowingPool("command");
  return *pool;
}
GrowingPool& blocking_pool() {
  static auto* pool = new GrowingPool("blocking");
  return *pool;
}
SerialThread& fallback_main() {
  static auto* thread = new SerialThread;
  return *thread;
}

DelayedPosts& delayed_posts() {
  static auto* posts = new DelayedPosts;
  return *posts;
}

struct MainHop {
  std::mutex mutex;
  std::shared_ptr<const MainDispatcher> dispatcher;
  std::atomic<std::thread::id> main_id{};
};
MainHop& main_hop() {
  static auto* hop = new MainHop;
  return *hop;
}

}  // namespace

void set_pool_thread_start(void (*start)()) { g_pool_thread_start.store(start); }

void spawn(Task task) { command_pool().post(std::move(task)); }

void spawn_blocking(Task task) { blocking_pool().post(std::move(task)); }

void post_to_main(Task task) {
  std::shared_ptr<const MainDispatcher> dispatcher;
  {
    std::lock_guard lock(main_hop().mutex);
    dispatcher = main_hop().dispatcher;
  }
  if (dispatcher && *dispatcher) {
    (*dispatcher)([task = std::move(task)]() mutable { run_guarded(task, "main"); });
  } else {
    fallback_main().post(std::move(task));
  }
}

void post_to_main_after(std::chrono::milliseconds delay, Task task) {
  delayed_posts().post(std::chrono::steady_clock::now() + delay, std::move(task));
}

void set_main_dispatcher(MainDispatcher dispatcher) {
  auto shared = dispatcher ? std::make_shared<const MainDispatcher>(std::move(dispatcher)) : nullptr;
  std::lock_guard lock(main_hop().mutex);
  main_hop().dispatcher = std::move(shared);
}

bool on_main_thread() {
  auto id = std::this_thread::get_id();
  return main_hop().main_id.load() == id || fallback_main().on_this_thread();
}

void set_main_thread() { main_hop().main_id = std::this_thread::get_id(); }

std::string describe_failure(std::exception_ptr failure) {
  if (!failure) return "job failed: unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("job failed: ") + e.what();
  } catch (...) {
    return "job failed: unknown error";
  }
}

}  // namespace corvane::runtime
