#include "proc/child.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/guardian.hpp"
#include "platform/process.hpp"
#include "platform/regular_files.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/process_state.hpp"
#include "support/waiting.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ChildEvent::Kind;

const fs::path kHelper = fs::path(CORVANE_TEST_BINARY_DIR) / "tests" / "child_helper";
// Far above anything a healthy run needs, also on a busy machine (moving 64 MiB through a pipe there can
// take half a minute); only a hang trips it.
constexpr auto kPatience = 120s;

SpawnRequest make_request(fs::path program, std::vector<std::string> args = {}) {
  SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  return request;
}

Spawned start(std::vector<std::string> steps, bool stdin_pipe = false) {
  SpawnRequest request;
  request.program = kHelper;
  request.args = std::move(steps);
  request.stdin_pipe = stdin_pipe;
  auto spawned = spawn(request);
  if (!spawned) ADD_FAILURE() << spawned.error().message;
  return std::move(spawned).value();
}

// Every event until the end of the stream; fails the test instead of hanging.
std::vector<ChildEvent> collect(EventReceiver& events) {
  std::vector<ChildEvent> all;
  for (;;) {
    ChildEvent event;
    auto got = events.next_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), event);
    if (got == EventReceiver::Wait::end) return all;
    if (got == EventReceiver::Wait::timeout) {
      ADD_FAILURE() << "no event within the patience bound";
      return all;
    }
    all.push_back(std::move(event));
  }
}

std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    if (e.kind == kind) lines.push_back(e.data);
  }
  return lines;
}

const ChildEvent& last_termination(const std::vector<ChildEvent>& events) {
  static const ChildEvent none{Kind::error, "no events", std::nullopt, std::nullopt};
  if (events.empty() || events.back().kind != Kind::terminated) {
    ADD_FAILURE() << "the stream does not end with a termination";
    return none;
  }
  return events.back();
}

int open_fd_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

using test_support::process_gone;

bool wait_gone(int pid) {
  return test_support::wait_until([pid] { return process_gone(pid); }, kPatience);
}

// Kills a stray process a failed test left behind.
struct PidGuard {
  int pid = 0;
  ~PidGuard() {
    if (pid > 0 && !process_gone(pid)) ::kill(pid, SIGKILL);
  }
};

TEST(ChildProcess, EventsComeInOrderAndTerminationIsLast) {
  // A complete line, a line that is not UTF-8, an unterminated last line and exit 3, many times over:
  // the termination must never overtake the output.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto spawned = start({"out:a", "raw:c328fffe0a", "raw:62", "exit:3"});
    auto events = collect(spawned.events);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::stdout_line);
    EXPECT_EQ(events[0].data, "a");
    EXPECT_EQ(events[1].kind, Kind::stdout_line);
    EXPECT_EQ(events[1].data, std::string("\xc3\x28\xff\xfe"));
    EXPECT_EQ(events[2].kind, Kind::stdout_line);
    EXPECT_EQ(events[2].data, "b");
    EXPECT_EQ(events[3].kind, Kind::terminated);
    EXPECT_EQ(events[3].exit_code, 3);
    EXPECT_EQ(events[3].signal, std::nullopt);
    EXPECT_EQ(spawned.events.next(), std::nullopt);
  }
}

TEST(ChildProcess, BatchesAndSingleEventsShareOneOrder) {
  // Lines arrive in batches of whatever one read took; taking one event and then the rest of its batch,
  // turn about, must still give every line once, in order, with the termination last.
  auto spawned = start({"many:3000", "err:done", "exit:4"});
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::optional<int> exit_code;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (bool single = true;; single = !single) {
    ChildEvent event;
    EventBatch batch;
    const auto waited =
        single ? spawned.events.next_until(deadline, event) : spawned.events.next_batch_until(deadline, batch);
    ASSERT_NE(waited, EventReceiver::Wait::timeout);
    if (waited == EventReceiver::Wait::end) break;
    ASSERT_FALSE(exit_code) << "an event after the termination";
    const Kind kind = single ? event.kind : batch.kind();
    const std::size_t count = single ? 1 : batch.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string line = single ? event.data : std::string(batch[i]);
      if (kind == Kind::stdout_line) out.push_back(line);
      if (kind == Kind::stderr_line) err.push_back(line);
    }
    if (kind == Kind::terminated) exit_code = single ? event.exit_code : batch.exit_code();
  }
  ASSERT_EQ(out.size(), 3000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], "line " + std::to_string(i));
  EXPECT_EQ(err, std::vector<std::string>{"done"});
  EXPECT_EQ(exit_code, 4);
}

TEST(ChildProcess, OutputAndEndings) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::optional<int> exit_code;
    std::optional<int> signal;
  };
  const std::vector<Case> cases = {
      {"exit 0, nothing printed", {}, {}, {}, 0, std::nullopt},
      {"both streams", {"out:x", "err:e1", "out:y", "err:e2"}, {"x", "y"}, {"e1", "e2"}, 0, std::nullopt},
      {"empty and carriage-return lines kept", {"raw:0a0d0a410d"}, {"", "\r", "A\r"}, {}, 0, std::nullopt},
      {"death by SIGTERM has no exit code", {"out:before", "signal:15"}, {"before"}, {}, std::nullopt, 15},
      {"death by SIGSEGV", {"signal:11"}, {}, {}, std::nullopt, 11},
      {"stdin is /dev/null without a pipe", {"echo", "exit:7"}, {}, {}, 7, std::nullopt},
      {"own process group", {"pgid"}, {"pgid:own"}, {}, 0, std::nullopt},
      {"SIGPIPE back to default in the child", {"sigpipe"}, {"sigpipe:default"}, {}, 0, std::nullopt},
      {"a large burst through the bounded channel", {"many:20000", "exit:1"}, {}, {}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawned = start(c.steps);
    auto events = collect(spawned.events);
    auto out = lines_of(events, Kind::stdout_line);
    if (std::string(c.name).find("burst") != std::string::npos) {
      ASSERT_EQ(out.size(), 20000u);
      EXPECT_EQ(out.front(), "line 0");
      EXPECT_EQ(out.back(), "line 19999");
    } else {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(lines_of(events, Kind::stderr_line), c.err);
    EXPECT_TRUE(lines_of(events, Kind::error).empty());
    const auto& end = last_termination(events);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.signal, c.signal);
  }
}

TEST(ChildProcess, LineWithoutEndComesInBoundedPieces) {
  auto spawned = start({"fill:" + std::to_string(kMaxLineBytes + 3), "out:tail"});
  auto events = collect(spawned.events);
  auto out = lines_of(events, Kind::stdout_line);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), kMaxLineBytes);
  EXPECT_EQ(out[0].find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(out[1], "xxxtail");
  EXPECT_EQ(last_termination(events).exit_code, 0);
}

TEST(ChildProcess, KillEndsTheChildAndItsGrandchildren) {
  auto spawned = start({"grandchild:60000", "sleep:60000"});
  auto first = spawned.events.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->kind, Kind::stdout_line);
  PidGuard grandchild{std::stoi(first->data)};
  PidGuard child{spawned.child.pid()};

  ASSERT_TRUE(spawned.child.kill());
  EXPECT_FALSE(spawned.child.valid());
  // The grandchild holds both pipes: the termination only comes because the group was killed.
  auto events = collect(spawned.events);
  const auto& end = last_termination(events);
  EXPECT_EQ(end.exit_code, std::nullopt);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_TRUE(wait_gone(grandchild.pid));
}

TEST(ChildProcess, OneDeadlineSpansSeveralEvents) {
  // A line every 100 ms for ten seconds: a bound per event would never run out.
  std::vector<std::string> steps;
  for (int i = 0; i < 100; ++i) {
    steps.push_back("out:tick");
    steps.push_back("sleep:100");
  }
  auto spawned = start(steps);
  PidGuard child{spawned.child.pid()};
  // Counted from the first tick: the helper's start may take longer than the deadline on a busy machine.
  ChildEvent first;
  ASSERT_EQ(spawned.events.next_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), first),
            EventReceiver::Wait::event);
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  int ticks = 1;
  for (;;) {
    ChildEvent event;
    auto waited = spawned.events.next_until(deadline, event);
    if (waited != EventReceiver::Wait::event) {
      EXPECT_EQ(waited, EventReceiver::Wait::timeout);
      break;
    }
    ++ticks;
  }
  EXPECT_GE(ticks, 1);
  EXPECT_LT(ticks, 100);
}

TEST(ChildProcess, KillOfAnEndedChildSucceeds) {
  auto spawned = start({"exit:0"});
  collect(spawned.events);
  EXPECT_TRUE(spawned.child.kill());
  ChildHandle empty;
  EXPECT_FALSE(empty.kill());
}

TEST(ChildProcess, StdinRoundTripAndReleaseClosesIt) {
  auto spawned = start({"echo", "out:done"}, true);
  ASSERT_TRUE(spawned.child.write_stdin("hello\nwor"));
  ASSERT_TRUE(spawned.child.write_stdin("ld\n"));
  auto first = spawned.events.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->data, "hello");
  // Release closes stdin without a kill: the helper sees end of file and finishes normally.
  spawned.child.release();
  auto events = collect(spawned.events);
  EXPECT_EQ(lines_of(events, Kind::stdout_line), (std::vector<std::string>{"world", "done"}));
  EXPECT_EQ(last_termination(events).exit_code, 0);
}

TEST(ChildProcess, WriteToADeadChildIsAnErrorNotASignal) {
  // The program normally ignores SIGPIPE; take that away to show the service does not rely on it.
  struct sigaction original {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fallback, &original);

  auto spawned = start({"exit:0"}, true);
  collect(spawned.events);
  auto written = spawned.child.write_stdin("anyone there?\n");
  ::sigaction(SIGPIPE, &original, nullptr);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("Broken pipe"), std::string::npos) << written.error().message;

  spawned.child.release();
  EXPECT_FALSE(spawned.child.write_stdin("x"));
}

TEST(ChildProcess, GrandchildHoldingStdoutDoesNotHoldTheTermination) {
  auto spawned = start({"grandchild:30000", "out:last", "raw:7461696c", "exit:4"});
  auto first = spawned.events.next();
  ASSERT_TRUE(first.has_value());
  PidGuard grandchild{std::stoi(first->data)};
  auto started = std::chrono::steady_clock::now();
  auto events = collect(spawned.events);
  // The grandchild sleeps for 30 s; the termination comes after the grace period instead.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(lines_of(events, Kind::stdout_line), (std::vector<std::string>{"last", "tail"}));
  EXPECT_EQ(last_termination(events).exit_code, 4);
  EXPECT_FALSE(process_gone(grandchild.pid));
}

TEST(ChildProcess, SlowReaderLosesNothingWhileAGrandchildHoldsThePipe) {
  // The child writes a backlog that fits in the pipe and exits at once; nobody reads until well past
  // the grace period. The backlog must still all come out, before the termination.
  auto spawned = start({"grandchild:20000", "many:5000", "exit:0"});
  auto first = spawned.events.next();
  ASSERT_TRUE(first.has_value());
  PidGuard grandchild{std::stoi(first->data)};
  // Well past the grace period, counted from the child's exit.
  ASSERT_TRUE(wait_gone(spawned.child.pid()));
  std::this_thread::sleep_for(1500ms);
  auto events = collect(spawned.events);
  auto out = lines_of(events, Kind::stdout_line);
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_EQ(out.back(), "line 4999");
  EXPECT_EQ(last_termination(events).exit_code, 0);
}

TEST(ChildProcess, ClosedReceiverKeepsDrainingSoTheChildFinishes) {
  auto spawned = start({"many:200000", "exit:0"});
  int pid = spawned.child.pid();
  spawned.events.close();
  EXPECT_EQ(spawned.events.next(), std::nullopt);
  // 200,000 lines are far more than a pipe holds: without draining the child would block for ever.
  EXPECT_TRUE(wait_gone(pid));
}

TEST(ChildProcess, SpawnReapCyclesLeaveNoDescriptorBehind) {
  // Warm up once so that lazily opened files (the helper lookup, the registry) are not counted.
  {
    auto warm = start({"out:x"}, true);
    collect(warm.events);
  }
  int before = open_fd_count();
  for (int i = 0; i < 200; ++i) {
    auto spawned = start({i % 2 ? "out:x" : "err:y", "exit:1"}, i % 3 == 0);
    auto events = collect(spawned.events);
    ASSERT_EQ(last_termination(events).exit_code, 1);
    if (i % 5 == 0) {
      (void)spawned.child.kill();
    }
  }
  EXPECT_EQ(open_fd_count(), before);
}

TEST(ChildProcess, ChildInheritsNoDescriptorOfOurs) {
  // A socket opened without close-on-exec, as a careless library might do.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  for (bool with_stdin : {false, true}) {
    SCOPED_TRACE(with_stdin);
    auto spawned = start({"fds"}, with_stdin);
    auto events = collect(spawned.events);
    EXPECT_EQ(lines_of(events, Kind::stdout_line), (std::vector<std::string>{"fds:0,1,2"}));
  }
  ::close(listener);
}

TEST(ChildProcess, InheritedFilesAreTheOnesGivenEachReadWhole) {
  test_support::TempDir dir("corvane-inherit");
  std::ofstream(dir.path / "a.txt") << "first";
  std::ofstream(dir.path / "b.txt") << "second";
  auto a = platform::open_file_for_reading(dir.path / "a.txt");
  auto b = platform::open_file_for_reading(dir.path / "b.txt");
  ASSERT_TRUE(a && b);
  char skipped[3];
  a->stream->read(skipped, sizeof skipped);  // our reading position is not the child's
  // Given against the order of their descriptors: moving one into place must not overwrite the other.
  SpawnRequest request = make_request(
      kHelper, {"cat:" + platform::inherited_file_path(0), "cat:" + platform::inherited_file_path(1), "fds"});
  request.inherited_files = {b->handle, a->handle};
  auto spawned = spawn(request);
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto events = collect(spawned->events);
  EXPECT_EQ(lines_of(events, Kind::stdout_line), (std::vector<std::string>{"second", "first", "fds:0,1,2,3,4"}));
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  ::setenv("TIDEWELL_FLOW_BRIDGE_TOKEN", "secret-token", 1);
  ::setenv("CORVANE_TEST_DROP", "drop-me", 1);
  ::setenv("CORVANE_TEST_KEEP", "keep-me", 1);
  ::setenv("CORVANE_TEST_REPLACE", "old", 1);

  SpawnRequest request;
  request.program = kHelper;
  request.args = {"env:TIDEWELL_FLOW_BRIDGE_TOKEN", "env:CORVANE_TEST_DROP", "env:CORVANE_TEST_KEEP",
                  "env:CORVANE_TEST_REPLACE",       "env:CORVANE_TEST_NEW",  "cwd"};
  request.env_remove = {"CORVANE_TEST_DROP"};
  request.env_set = {{"CORVANE_TEST_REPLACE", "new"},
                     {"CORVANE_TEST_NEW", "fresh value"},
                     {"TIDEWELL_FLOW_BRIDGE_TOKEN", "set-by-caller"}};
  request.working_dir = fs::temp_directory_path();
  auto spawned = spawn(request);
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto events = collect(spawned->events);
  EXPECT_EQ(lines_of(events, Kind::stdout_line),
            (std::vector<std::string>{"TIDEWELL_FLOW_BRIDGE_TOKEN unset", "CORVANE_TEST_DROP unset",
                                      "CORVANE_TEST_KEEP=keep-me", "CORVANE_TEST_REPLACE=new",
                                      "CORVANE_TEST_NEW=fresh value", fs::temp_directory_path().string()}));
  ::unsetenv("TIDEWELL_FLOW_BRIDGE_TOKEN");
}

TEST(ChildProcess, SpawnFailuresAreClearTexts) {
  struct Case {
    const char* name;
    SpawnRequest request;
    std::string expected;  // a part of the error text
  };
  std::vector<Case> cases;
  auto plain_file = fs::temp_directory_path() / ("corvane-not-a-program-" + std::to_string(::getpid()));
  std::ofstream(plain_file) << "data\n";
  fs::permissions(plain_file, fs::perms::owner_read | fs::perms::owner_write);
  auto in_missing_dir = make_request(kHelper);
  in_missing_dir.working_dir = "/nonexistent-dir";
  cases.push_back({"missing path", make_request("/nonexistent/corvane-tool"), "No such file or directory"});
  cases.push_back({"missing path names it", make_request("/nonexistent/corvane-tool"), "/nonexistent/corvane-tool"});
  cases.push_back({"not executable", make_request(plain_file), "Permission denied"});
  cases.push_back(
      {"bare name not in PATH", make_request("corvane-no-such-tool"), "corvane-no-such-tool: not found in PATH"});
  cases.push_back(
      {"NUL in an argument", make_request(kHelper, {"ok", std::string("a\0b", 3)}), "argument 2 contains a NUL"});
  cases.push_back({"missing working folder", in_missing_dir, "No such file or directory"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawned = spawn(c.request);
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().message.find(c.expected), std::string::npos) << spawned.error().message;
  }
  fs::remove(plain_file);
}

TEST(ChildProcess, BareNameIsLookedUpInPath) {
  auto spawned = spawn(make_request("true"));
  ASSERT_TRUE(spawned) << spawned.error().message;
  EXPECT_EQ(last_termination(collect(spawned->events)).exit_code, 0);
}

class Sidecars : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-sidecars-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    set_sidecar_dir(dir_);
  }
  void TearDown() override {
    set_sidecar_dir(std::nullopt);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Sidecars, LookupIsByBareNameInTheFolderOnly) {
  fs::copy_file(kHelper, dir_ / "media_bridge");
  fs::create_directory(dir_ / "ffprobe");
  std::ofstream(dir_ / "ffmpeg") << "not a program\n";
  std::ofstream(dir_ / "youtube_analyze.exe") << "";
  fs::permissions(dir_ / "youtube_analyze.exe", fs::perms::owner_all);

  struct Case {
    const char* name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"media_bridge", true}, {"ffprobe", false},         {"ffmpeg", false}, {"youtube_analyze", false},
      {"true", false},        {"../media_bridge", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = resolve_sidecar(c.name);
    EXPECT_EQ(path.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*path, dir_ / c.name);
    } else if (*c.name) {
      EXPECT_NE(path.error().message.find(c.name), std::string::npos) << path.error().message;
    }
  }

  auto path = resolve_sidecar("media_bridge");
  ASSERT_TRUE(path);
  auto spawned = spawn(make_request(*path, {"out:from sidecar"}));
  ASSERT_TRUE(spawned) << spawned.error().message;
  EXPECT_EQ(lines_of(collect(spawned->events), Kind::stdout_line), (std::vector<std::string>{"from sidecar"}));
}

TEST_F(Sidecars, MissingSidecarSpawnsNothing) {
  auto path = resolve_sidecar("media_bridge");
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().message.find("media_bridge"), std::string::npos);
  // Nothing of ours runs: the process has no children.
  std::string children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    children += test_support::read_proc_file(task.path() / "children");
  }
  EXPECT_EQ(children, "");
}

TEST(ChildProcess, DefaultSidecarFolderIsTheExecutablesFolder) {
  EXPECT_EQ(sidecar_dir(), fs::read_symlink("/proc/self/exe").parent_path());
}

// Runs `work` in a forked copy of this process, for what lasts for the rest of a process (the refusal after
// stop_children_at_exit, the guardian). The lines it said, until it ended or `patience` ran out (it is then
// killed, and the last line is "no answer").
std::vector<std::string> lines_of_tester(const std::function<void(const std::function<void(std::string)>& say)>& work,
                                         std::chrono::seconds patience = std::chrono::seconds(120)) {
  int report[2];
  if (::pipe(report) != 0) return {"no pipe"};
  const pid_t tester = ::fork();
  if (tester == 0) {
    ::close(report[0]);
    work([&](std::string line) {
      line += '\n';
      (void)!::write(report[1], line.data(), line.size());
    });
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool ended = false;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{report[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[256];
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0;
  }
  ::close(report[0]);
  if (!ended) ::kill(tester, SIGKILL);
  ::waitpid(tester, nullptr, 0);
  std::vector<std::string> lines;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!ended) lines.push_back("no answer");
  return lines;
}

// At exit every child is ended with its group: asked with SIGTERM, killed after the grace when it does not
// listen, its own children too, an unattended one as well; nothing can be started afterwards.
TEST(ChildProcess, AtExitEveryChildIsEndedWithItsGroup) {
  const auto said = lines_of_tester([](const auto& say) {
    auto listens = spawn(make_request(kHelper, {"sleep:60000"}));
    auto deaf = spawn(make_request(kHelper, {"ignore:15", "grandchild:60000", "sleep:60000"}));
    auto unattended = spawn_unattended(make_request(kHelper, {"ignore:15", "sleep:60000"}));
    if (!listens || !deaf || !unattended) return say("not started");
    ChildEvent first;
    if (deaf->events.next_for(std::chrono::seconds(30), first) != EventReceiver::Wait::event) return say("no event");
    stop_children_at_exit(std::chrono::milliseconds(300));
    const auto late = spawn(make_request(kHelper, {"exit:0"}));
    const auto late_unattended = spawn_unattended(make_request(kHelper, {"exit:0"}));
    say(std::to_string(last_termination(collect(listens->events)).signal.value_or(0)));
    say(std::to_string(last_termination(collect(deaf->events)).signal.value_or(0)));
    say(first.data);
    say(std::to_string(*unattended));
    say(late ? std::string("started") : late.error().message.substr(late.error().message.find(": ") + 2));
    say(late_unattended ? std::string("started") : late_unattended.error().message);
  });
  ASSERT_EQ(said.size(), 6u) << ::testing::PrintToString(said);
  EXPECT_EQ(said[0], std::to_string(SIGTERM));
  EXPECT_EQ(said[1], std::to_string(SIGKILL));
  EXPECT_EQ(said[4], "the program is closing");
  EXPECT_NE(said[5].find("the program is closing"), std::string::npos) << said[5];
  for (const std::string& left : {said[2], said[3]}) {
    const int pid = std::atoi(left.c_str());
    ASSERT_GT(pid, 0) << left;
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(pid); })) << pid;
  }
}

// Nobody waits for an unattended child, and none is left behind as a zombie when it ends.
TEST(ChildProcess, AnUnattendedChildIsReapedWhenItEnds) {
  auto started = spawn_unattended(make_request(kHelper, {"out:nobody reads this", "exit:3"}));
  ASSERT_TRUE(started) << started.error().message;
  const fs::path entry = "/proc/" + std::to_string(*started);
  EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(entry); }, kPatience)) << "not reaped";
}

std::vector<int> zombie_children() {
  std::vector<int> zombies;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream pids(test_support::read_proc_file(task.path() / "children"));
    for (int pid = 0; pids >> pid;) {
      const std::string stat = test_support::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0) zombies.push_back(pid);
    }
  }
  return zombies;
}

// A user stops the guardian, or kills it. No start waits for it: each start it did not take is logged, or
// its end once; stopped and continued, it lets go of what it held and no zombie is left; and the children
// started meanwhile still end at the program's exit.
TEST(ChildProcess, AGuardianStoppedOrKilledHoldsNoStart) {
  // A stopped guardian's socket fills after some seventy starts (a hold and a release each).
  for (const auto& [trouble, starts] : {std::pair{SIGSTOP, 200}, std::pair{SIGKILL, 20}}) {
    SCOPED_TRACE(trouble == SIGSTOP ? "stopped" : "killed");
    const auto said = lines_of_tester([&](const auto& say) {
      test_support::LogCapture log;
      if (!platform::start_guardian()) return say("no guardian");
      const int guardian =
          std::atoi(test_support::read_proc_file(fmt::format("/proc/self/task/{}/children", ::getpid())).c_str());
      say(fmt::format("guardian {}", guardian));
      ::kill(guardian, trouble);
      if (trouble == SIGKILL && !test_support::wait_until([&] {
            return log.has_prefix("[guardian] the guardian ended (killed by SIGKILL)");
          })) {
        return say("its end was not seen");
      }
      for (int i = 0; i < starts; ++i) {
        auto spawned = spawn(make_request(kHelper, {"exit:0"}));
        if (!spawned || last_termination(collect(spawned->events)).exit_code != 0) return say("a start failed");
      }
      const auto lines = log.lines();
      auto count = [&](std::string_view part) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != l.npos; });
      };
      say(fmt::format("not handed {}", count("was not handed to the guardian")));
      say(fmt::format("ended {}", count("the guardian ended")));
      if (trouble == SIGSTOP) {
        // The releases it could not take go with the next child's, once it reads again.
        ::kill(guardian, SIGCONT);
        test_support::wait_until([] {
          if (auto next = spawn(make_request(kHelper, {"exit:0"}))) collect(next->events);
          return zombie_children().empty();
        });
      }
      say(fmt::format("zombies {}", zombie_children().size()));
      auto running = spawn(make_request(kHelper, {"sleep:60000"}));
      if (!running) return say("not started");
      stop_children_at_exit(std::chrono::milliseconds(300));
      say(fmt::format("ended by {}", last_termination(collect(running->events)).signal.value_or(0)));
    });
    ASSERT_FALSE(said.empty());
    const int guardian = said[0].starts_with("guardian ") ? std::atoi(said[0].c_str() + 9) : 0;
    if (guardian > 0 && !process_gone(guardian)) {
      ::kill(guardian, SIGKILL);  // a tester that did not answer left it stopped
    }
    ASSERT_EQ(said.size(), 5u) << ::testing::PrintToString(said);
    const int not_handed = std::atoi(said[1].c_str() + std::strlen("not handed "));
    if (trouble == SIGSTOP) {
      EXPECT_GT(not_handed, 0) << "the socket never filled";
      EXPECT_LT(not_handed, starts);
      EXPECT_EQ(said[2], "ended 0");
    } else {
      EXPECT_EQ(not_handed, 0);
      EXPECT_EQ(said[2], "ended 1");
    }
    EXPECT_EQ(said[3], "zombies 0");
    EXPECT_EQ(said[4], fmt::format("ended by {}", SIGTERM));
  }
}

}  // namespace
}  // namespace corvane::proc
