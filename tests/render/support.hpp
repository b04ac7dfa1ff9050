// Shared pieces of the render tests: a temporary sidecar folder holding the fake renderer, a recording
// event sink and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "proc/child.hpp"
#include "shell/events.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/process_state.hpp"
#include "support/waiting.hpp"

namespace corvane::render::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::wait_until;

using test_support::process_gone;

// A temporary folder that the sidecar lookup points at, holding the fake as `media_bridge`.
class SidecarFolder {
 public:
  // mkdtemp fills in the X's of the buffer and returns the created path. The fake script is copied
  // as media_bridge with its permissions replaced by owner read, write and execute, so it can be
  // started as a program. The log variable and the sidecar directory are set process-wide, so only
  // one folder should be alive at a time.
  explicit SidecarFolder(bool with_fake = true) {
    char pattern[] = "/tmp/corvane-render-XXXXXX";
    dir_ = mkdtemp(pattern);
    if (with_fake) {
      fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / "media_bridge.py", dir_ / "media_bridge");
      fs::permissions(dir_ / "media_bridge", fs::perms::owner_all, fs::perm_options::replace);
    }
    log_ = dir_ / "sidecar.log";
    setenv("FAKE_SIDECAR_LOG", log_.c_str(), 1);
    proc::set_sidecar_dir(dir_);
  }
  // Undoes the constructor's process-wide settings before removing the folder; removal errors are
  // swallowed so a destructor never throws.
  ~SidecarFolder() {
    proc::set_sidecar_dir(std::nullopt);
    unsetenv("FAKE_SIDECAR_LOG");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

  // The fake's records, one per start (and one per helper child it spawned).
  std::vector<Json> records() const { return test_support::read_json_lines(log_); }
  // Re-reads the whole log on every call and keeps only records that have the key.
  std::vector<Json> records_where(const std::string& key) const {
    std::vector<Json> out;
    for (auto& r : records()) {
      if (r.contains(key)) out.push_back(r);
    }
    return out;
  }

 private:
  fs::path dir_;
  fs::path log_;
};

struct SentEvent {
  std::string name;
  std::string payload;
};

class RecordingSink : public shell::EventSink {
 public:
  // Records under the lock and wakes every waiter; returning nullopt reports the emit as
  // succeeded.
  std::optional<std::string> emit(std::string_view name, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(json_payload)});
    changed_.notify_all();
    return std::nullopt;
  }
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.payload);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // The predicate is checked on each wake, including spurious ones; it returns false if no event
  // with exactly this payload arrived within the limit.
  bool wait_for_payload(const std::string& payload, std::chrono::milliseconds limit = 30s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (auto& e : events_) {
        if (e.payload == payload) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

// Objects that background watchers may still touch after a test ends live until the process exits.
template <class T>
T& kept() {
  // The vector is allocated once and never freed, so each default-constructed T made here lives
  // until the process exits.
  static auto* graveyard = new std::vector<std::shared_ptr<void>>;
  auto object = std::make_shared<T>();
  graveyard->push_back(object);
  return *object;
}

using test_support::LogCapture;

// The value is inserted unquoted, so callers pass JSON text such as a number. The message is
// escaped through json::dump, or written as null when absent.
inline std::string progress_payload(std::string_view type, std::string_view value, std::optional<std::string> message) {
  std::string m = message ? json::dump(Json(*message)) : "null";
  return "{\"type\":\"" + std::string(type) + "\",\"value\":" + std::string(value) + ",\"message\":" + m + "}";
}

}  // namespace corvane::render::testing
