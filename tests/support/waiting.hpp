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

// For a test of a time limit that must not pass before the child under it got somewhere (started a
// grandchild, printed a line): runs `attempt` with the limit `first`, doubled each time up to `last`, until
// `reached()` holds after it. On a busy machine the child's own start can outlast a short limit; a longer
// one only costs time where the machine is slow. False when even `last` came too soon.
template <class Duration, class Attempt, class Reached>
bool grow_limit_until(Duration first, Duration last, Attempt&& attempt, Reached&& reached) {
  for (Duration limit = first; limit <= last; limit *= 2) {
    attempt(limit);
    if (reached()) return true;
  }
  return false;
}

}  // namespace corvane::test_support
