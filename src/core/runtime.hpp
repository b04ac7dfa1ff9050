// The task runtime: a command pool that never starves, a blocking pool, and the hop to the event-loop
// (GTK main) thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "core/result.hpp"

namespace corvane::runtime {

using Task = std::function<void()>;

// Any thread. Runs a command body; the pool grows so that bodies blocked on children, downloads or
// dialogs never delay a quick call. A task that throws is logged and swallowed.
void spawn(Task task);

// Any thread. Runs blocking work (dialogs, long file work) on the blocking pool.
void spawn_blocking(Task task);

// Start-up, before the first task: `start` runs first on every thread of the two pools, where command
// bodies and blocking work run.
void set_pool_thread_start(void (*start)());

// Any thread. Runs `task` on the event-loop thread. Until a dispatcher is installed (tests without a
// window) the task runs on a runtime thread of its own, one at a time in posting order.
void post_to_main(Task task);
// Any thread. Runs `task` through post_to_main once `delay` has passed (never sooner). One timer thread
// waits for every delay, so a timer costs no thread of its own.
void post_to_main_after(std::chrono::milliseconds delay, Task task);
using MainDispatcher = std::function<void(Task)>;
void set_main_dispatcher(MainDispatcher dispatcher);
bool on_main_thread();
void set_main_thread();  // called once by the event-loop thread

// The text that describes a job that ended abnormally (fills the "{}" of "... 실패: {}" rejections).
std::string describe_failure(std::exception_ptr failure);

// Runs `work` on the blocking pool and waits for it; an abnormal end becomes describe_failure's text.
template <class F>
auto run_blocking(F work) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  spawn_blocking([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (...) {
    return fail(describe_failure(std::current_exception()));
  }
}

}  // namespace corvane::runtime
