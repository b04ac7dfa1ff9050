// Waiting in tests for something another thread or process does, with a bound instead of a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::test_support {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace corvane::test_support
