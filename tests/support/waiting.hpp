// Waiting in tests for something another thread or process does, with a bound instead of a fixed sleep.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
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

// The outcome of `call`, run on a thread of its own, for a test of a call that must not wait on the FIFO
// `fifo`. A call still waiting after `patience` fails the test, and a writer that opens and closes `fifo`
// then lets its reader go, so that the test ends.
template <class Outcome>
Outcome outcome_unless_held(const std::function<Outcome()>& call, const std::filesystem::path& fifo,
                            std::chrono::seconds patience) {
  auto pending = std::async(std::launch::async, call);
  if (pending.wait_for(patience) == std::future_status::ready) return pending.get();
  ADD_FAILURE() << "no answer: the call waits on " << fifo;
  for (int i = 0; i < 100 && pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return pending.get();
}

}  // namespace corvane::test_support
