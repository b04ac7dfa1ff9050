// The window backend's guard for toolkit callbacks: nothing may unwind into the toolkit or the web engine,
// so a callback's work that fails is logged in one line and goes no further.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace corvane::shell {

// Each file makes its own with the topic of its log lines, e.g. `constexpr ToolkitGuard guarded{"drops"};`,
// and wraps a callback's work as `guarded("a drag", [&] { ... })`, which logs "[drops] a drag dropped: why".
struct ToolkitGuard {
  std::string_view topic;
  std::string_view outcome = "dropped";

  // True when the work ended normally; a caller whose toolkit wants an answer gives its fallback otherwise.
  template <class F>
  bool operator()(std::string_view what, F&& work) const {
    try {
      std::forward<F>(work)();
      return true;
    } catch (...) {
      logf("[{}] {} {}: {}", topic, what, outcome,
           log_value(runtime::describe_failure(std::current_exception()), LOG_TEXT_MAX_BYTES));
      return false;
    }
  }
};

}  // namespace corvane::shell
