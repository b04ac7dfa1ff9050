/*
 * Checks how python_interpreter picks an interpreter from a PATH-like folder list. A python3 that
 * starts is chosen even when it fails or prints noise, and a bare python is taken without being
 * run when no python3 exists. An empty search fails like a failed start, and empty or relative
 * entries are ignored. A probe that outlives its limit counts as started and is killed. The
 * fixture writes shell scripts into a per-process temporary folder, and a script can touch a mark
 * file so a test can tell whether the probe ran it.
 */
#include "proc/python.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process_state.hpp"
#include "support/waiting.hpp"

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folders of fake interpreters: small shell scripts that leave a mark when they run.
class PythonChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing or
    // removing each other's folder.
    root_ = fs::temp_directory_path() / ("corvane-python-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  static void script(const fs::path& file, const std::string& body) {
    // The temporary stream is flushed and closed at the end of the statement, so the script is
    // complete before its permissions change and before any probe runs it.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
  }
  // Mark files sit in the root, not in bin, so they can never be found as interpreters.
  fs::path mark(const std::string& name) const { return root_ / (name + ".ran"); }

  fs::path root_;
};

TEST_F(PythonChoice, Python3ThatStartsIsChosenWhateverItAnswers) {
  const fs::path bin = folder("bin");
  // The script exits 1 and writes to both streams, yet python3 is still expected, and the mark
  // proves it really ran.
  script(bin / "python3", "echo noise; echo more >&2; touch '" + mark("python3").string() + "'; exit 1\n");
  script(bin / "python", "exit 0\n");
  auto chosen = python_interpreter({bin.string(), kPythonProbeLimit});
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, bin / "python3");
  EXPECT_TRUE(fs::exists(mark("python3")));
}

TEST_F(PythonChoice, WithoutPython3PythonIsChosenUnprobed) {
  const fs::path bin = folder("bin");
  script(bin / "python", "touch '" + mark("python").string() + "'\n");
  auto chosen = python_interpreter({bin.string(), kPythonProbeLimit});
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, bin / "python");
  // The mark must stay absent, because python is returned on being present alone.
  EXPECT_FALSE(fs::exists(mark("python")));
}

TEST_F(PythonChoice, NeitherFoundReadsLikeAFailedStart) {
  auto chosen = python_interpreter({folder("empty").string(), kPythonProbeLimit});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "cannot start python: not found in PATH");
}

TEST_F(PythonChoice, EmptyAndRelativeSearchFoldersAreSkipped) {
  // A relative folder that does hold a python3, as seen from where the tests run.
  const fs::path relative = fs::path("corvane-python-relative-" + std::to_string(::getpid()));
  fs::create_directories(fs::current_path() / relative);
  script(fs::current_path() / relative / "python3", "exit 0\n");
  const fs::path bin = folder("bin");
  script(bin / "python", "exit 0\n");

  // The list ':relative::bin:' holds leading, middle and trailing empty entries around a relative
  // folder. The python3 there would win if relative entries counted, so getting bin/python proves
  // they are skipped.
  auto chosen = python_interpreter({":" + relative.string() + "::" + bin.string() + ":", kPythonProbeLimit});
  // This is removed before the assertions so that a failing ASSERT cannot leave the folder in the
  // working directory.
  fs::remove_all(fs::current_path() / relative);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, bin / "python");
}

TEST_F(PythonChoice, ProbeStillRunningAtTheLimitCountsAsStartedAndIsKilled) {
  const fs::path bin = folder("bin");
  const fs::path pid_file = root_ / "probe.pid";
  // exec replaces the shell with sleep, so the pid written by echo $$ is the very process that
  // must later disappear.
  script(bin / "python3", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
  // The probe must have started before its limit ends it; on a busy machine the limit grows until it had.
  int pid = 0;
  test_support::grow_limit_until(
      std::chrono::milliseconds(300), std::chrono::milliseconds(300 << 6),
      [&](std::chrono::milliseconds limit) {
        auto chosen = python_interpreter({bin.string(), limit});
        ASSERT_TRUE(chosen) << chosen.error().message;
        EXPECT_EQ(*chosen, bin / "python3");
      },
      [&] { return static_cast<bool>(std::ifstream(pid_file) >> pid) && pid > 0; });
  ASSERT_GT(pid, 0);
  // Once the limit is reached, the sleeping probe must have been killed rather than left for its
  // 60 seconds.
  EXPECT_TRUE(test_support::wait_until([pid] { return test_support::process_gone(pid); }));
}

}  // namespace
}  // namespace corvane::proc
