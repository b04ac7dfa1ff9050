// Collects the log lines written while it is alive instead of sending them to standard error.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace corvane::test_support {

class LogCapture {
 public:
  // Registers the static sink with this object as its context, so the object must not be moved
  // while installed; copying is deleted.
  LogCapture() { set_log_sink(&LogCapture::sink, this); }
  // Unhooking in the destructor keeps the log from calling the sink with a pointer to a destroyed
  // object.
  ~LogCapture() { stop(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void stop() { set_log_sink(nullptr, nullptr); }
  // Returns a copy taken under the lock, so the queries below scan it without holding the mutex
  // while logging threads keep appending.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Counts exact whole-line matches; has_prefix and any_contains serve partial matches.
  std::size_t count(std::string_view line) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  bool has(std::string_view line) const { return count(line) > 0; }
  bool has_prefix(std::string_view prefix) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [prefix](const std::string& l) { return l.starts_with(prefix); });
  }
  bool any_contains(std::string_view part) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [part](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  // Log lines may come from several threads, so each append is done under the capture's mutex.
  static void sink(std::string_view line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->mutex_);
    capture->lines_.emplace_back(line);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::test_support
