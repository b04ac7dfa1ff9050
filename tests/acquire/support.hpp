// Shared pieces of the search and download tests: a private temporary folder, and the scripted fake child
// (tests/fakes/reply_child.py) with what it recorded of each start.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "support/files.hpp"
#include "support/process_state.hpp"
#include "support/waiting.hpp"

namespace corvane::acquire::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kFakes = CORVANE_TEST_FAKES_DIR;

// Steps of the fake's script.
inline Json out(std::string_view line) { return Json::array({"out", line}); }
inline Json err(std::string_view line) { return Json::array({"err", line}); }
inline Json out_bytes(std::string_view hex) { return Json::array({"outhex", hex}); }
inline Json exit_with(int status) { return Json::array({"exit", status}); }
inline Json sleep_for(double seconds) { return Json::array({"sleep", seconds}); }
inline Json hang() { return Json::array({"hang"}); }
// In these, "<--flag>" is the argument the fake was handed after "--flag".
inline Json write_step(std::string_view path, std::string_view text) { return Json::array({"write", path, text}); }
inline Json read_step(std::string_view path) { return Json::array({"read", path}); }
inline Json run_step(std::vector<std::string> argv) {
  Json step = Json::array({"run"});
  for (auto& arg : argv) step.push_back(std::move(arg));
  return step;
}

// The answer written out, or the error text.
inline std::string answer_text(const Result<Json>& reply) { return reply ? json::dump(*reply) : reply.error().message; }
inline std::string answer_text(const Result<json::Node>& reply) {
  return reply ? reply->dump() : reply.error().message;
}

// `expected` is the whole answer; one ending in ": " is the start of an error text whose slot holds the
// reader's own words.
template <class Value>
void expect_answer(const Result<Value>& reply, const std::string& expected) {
  const std::string got = answer_text(reply);
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(got.starts_with(expected) && got.size() > expected.size()) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

using test_support::wait_until;

// A temporary folder of the test's own and the fake's record of every start made while it lives.
class FakeChildren {
 public:
  FakeChildren() : dir_("corvane-acquire"), log_(dir_.path / "starts.log") {
    setenv("FAKE_SIDECAR_LOG", log_.c_str(), 1);
    play({});
  }
  ~FakeChildren() {
    unsetenv("FAKE_SIDECAR_LOG");
    unsetenv("FAKE_REPLY_STEPS");
  }
  FakeChildren(const FakeChildren&) = delete;
  FakeChildren& operator=(const FakeChildren&) = delete;

  const fs::path& dir() const { return dir_.path; }

  // The fake under another name, ready to run.
  static void install(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file(kFakes / "reply_child.py", at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
  }

  // What the next starts print and how they end.
  void play(std::initializer_list<Json> steps) { play(Json(std::vector<Json>(steps))); }
  void play(const Json& steps) { setenv("FAKE_REPLY_STEPS", json::dump(steps).c_str(), 1); }

  // Records of the starts (argv, env, pid) and of the processes they left behind (sleeper).
  std::vector<Json> records() const { return test_support::read_json_lines(log_); }
  // What the fake read ("read" steps), in order.
  std::vector<std::string> reads() const {
    std::vector<std::string> found;
    for (const auto& record : records()) {
      if (record.contains("read")) found.push_back(record["read"].get<std::string>());
    }
    return found;
  }
  std::vector<Json> starts() const {
    std::vector<Json> found;
    for (auto& record : records()) {
      if (record.contains("argv")) found.push_back(record);
    }
    return found;
  }
  // The arguments of the only start since the last forget(), argv[0] left out.
  std::vector<std::string> only_args() const {
    const auto all = starts();
    EXPECT_EQ(all.size(), 1u);
    if (all.size() != 1) return {};
    auto argv = all[0]["argv"].get<std::vector<std::string>>();
    argv.erase(argv.begin());
    return argv;
  }
  // Runs `command` (which checks its own answer) with time limits from 1 s up until the hung child it
  // starts got to start its grandchild before the limit ended it: a kill that came first shows nothing
  // about the group.
  template <class Command>
  void run_until_the_hung_child_started_its_grandchild(Command&& command) const {
    test_support::grow_limit_until(
        std::chrono::seconds(1), std::chrono::seconds(16),
        [&](std::chrono::seconds limit) {
          forget();
          command(limit);
        },
        [this] { return started_sleeper(); });
  }
  // After a hung child was killed: whether the process it started in its group ends too.
  bool sleeper_ends() const {
    for (const auto& record : records()) {
      if (record.contains("sleeper")) {
        const int pid = record["sleeper"].get<int>();
        return wait_until([pid] { return test_support::process_gone(pid); });
      }
    }
    ADD_FAILURE() << "the hung child started nothing";
    return false;
  }
  bool started_sleeper() const {
    for (const auto& record : records()) {
      if (record.contains("sleeper")) return true;
    }
    return false;
  }
  void forget() const {
    std::error_code ignored;
    fs::remove(log_, ignored);
  }

 private:
  test_support::TempDir dir_;
  fs::path log_;
};

}  // namespace corvane::acquire::testing
