// The page bridge without a web view: decoding of the agent's messages, the invoke key, the origin rule,
// payload checks, listeners and channels across navigations, and how much waits for a page that is slow.
#include "shell/page_protocol.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "core/runtime.hpp"
#include "proc/lookup.hpp"
#include "support/log_capture.hpp"
#include "support/waiting.hpp"

namespace corvane::shell {
namespace {

constexpr std::string_view kChannel9 = "window.__corvaneChannel(9,";

// What a script that sends a message to channel 9 holds by the protocol's count.
std::size_t channel_weight(const std::string& script) {
  return script.size() - kChannel9.size() - 1 + kChannelMessageWeight;
}

// A page that runs what it is sent at once, unless the test holds it back (a page busy with work of its own).
class RecordingView final : public PageView {
 public:
  void evaluate(const std::string& script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(script);
  }
  void evaluate_then(const std::string& script, std::function<void()> then) override {
    {
      std::lock_guard lock(mutex);
      if (holding) {
        scripts.push_back(script);
        waiting.push_back(std::move(then));
        waiting_weight += channel_weight(script);
        most_waiting_weight = std::max(most_waiting_weight, waiting_weight);
        return;
      }
    }
    // Before the script shows: a test that saw it is past the protocol's last use of this message.
    then();
    evaluate(script);
  }
  Status open_default(const std::string&) override { return {}; }
  std::span<const Builtin> toolkit_group(std::string_view) override { return {}; }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(scripts, {});
  }
  void hold() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  void resume() {
    std::vector<std::function<void()>> ran;
    {
      std::lock_guard lock(mutex);
      holding = false;
      ran = std::exchange(waiting, {});
      waiting_weight = 0;
    }
    for (auto& then : ran) then();
  }
  std::mutex mutex;
  std::vector<std::string> scripts;
  bool holding = false;
  std::vector<std::function<void()>> waiting;  // for scripts the page has not run yet
  std::size_t waiting_weight = 0;
  std::size_t most_waiting_weight = 0;
};

struct WordArgs {
  std::string word;
  static constexpr auto keys = std::tuple{key("word", &WordArgs::word)};
};
Result<std::string> echo(const WordArgs& args) { return args.word; }

// Keeps its call in flight until the test lets the calls go.
struct CallGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  void set(bool to) {
    std::lock_guard lock(mutex);
    open = to;
    changed.notify_all();
  }
};
CallGate& gate() {
  static CallGate g;
  return g;
}
Result<std::string> held(const WordArgs&) {
  std::unique_lock lock(gate().mutex);
  gate().changed.wait(lock, [] { return gate().open; });
  return std::string("let go");
}

// The access rules give the program's own commands to the web application's origin only.
const CommandEntry commands[]{command<&echo>("echo_for_test"), command<&held>("held_for_test")};

std::unique_ptr<Application> application() {
  config::BuildConfig values = config::build_config();
  values.web_origin = "https://app.corvane.example";
  values.web_origin_2 = "https://corvane.example";
  Builder builder;
  builder.commands(commands);
  return builder.build(config::build_app_context(values).value());
}

struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
};

class Protocol : public ::testing::Test {
 protected:
  Protocol() : app_(application()), protocol_(*app_, view_) { protocol_.committed("https://app.corvane.example/x"); }

  std::string head(std::string_view command, std::string_view key = {}, int bytes = 0) {
    return fmt::format(R"({{"k":"{}","i":7,"c":"{}","b":{}}})", key.empty() ? protocol_.invoke_key() : key, command,
                       bytes);
  }

  // Sends one message; its answer, when it comes (never when the call was dropped).
  std::future<Reply> start(const std::string& message, std::string_view origin = "https://app.corvane.example") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    if (!protocol_.receive(origin, message, [promise](Reply r) { promise->set_value(std::move(r)); })) return {};
    return future;
  }

  static Answer answer_of(std::future<Reply>& future) {
    if (!future.valid()) return {};
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {true, false, "<no answer>"};
    Reply reply = future.get();
    const bool ok = reply.has_value();
    return {true, ok, ok ? reply->text : reply.error().message};
  }

  // Sends one message and waits for the one answer, or sees that the call was dropped.
  Answer send(const std::string& message, std::string_view origin = "https://app.corvane.example") {
    auto future = start(message, origin);
    return answer_of(future);
  }

  test_support::LogCapture log_;
  RecordingView view_;
  std::unique_ptr<Application> app_;
  PageProtocol protocol_;
};

TEST(CallHead, OnlyAWellFormedHeadIsACall) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":0}\nnull", true},
      {"{\"b\":1,\"c\":\"x\",\"i\":9007199254740991,\"k\":\"\"}\n", true},
      {"{\"k\":0,\"i\":1,\"c\":\"x\",\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":\"1\",\"c\":\"x\",\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":-1,\"c\":\"x\",\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":1.0,\"c\":\"x\",\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":9007199254740992,\"c\":\"x\",\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":[\"x\"],\"b\":0}\nnull", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":2}\nnull", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":true}\nnull", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\"}\nnull", false},
      {"[\"key\",1,\"x\",0]\nnull", false},
      {"null\nnull", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":0}", false},
      {"{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":0\nnull", false},
      {"", false},
  };
  for (const auto& [message, ok] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(decode_call(message).has_value(), ok);
  }
  const auto call = decode_call("{\"k\":\"key\",\"i\":12,\"c\":\"echo\",\"b\":1}\n{\"a\":\n1}");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->invoke_key, "key");
  EXPECT_EQ(call->id, 12u);
  EXPECT_EQ(call->command, "echo");
  EXPECT_TRUE(call->bytes);
  EXPECT_EQ(call->payload, "{\"a\":\n1}");
}

// A head is one JSON object and nothing else, so a NUL byte after it makes no head either (a reader
// that stopped at the NUL would take it).
TEST(CallHead, ANulByteAfterTheHeadMakesNoCall) {
  const std::string head = "{\"k\":\"key\",\"i\":1,\"c\":\"x\",\"b\":0}";
  for (const std::string& message : {head + '\0' + "\nnull", head + '\0' + "x\nnull"}) {
    EXPECT_FALSE(decode_call(message).has_value());
  }
}

TEST_F(Protocol, CallsAreCheckedBeforeAnythingRuns) {
  EXPECT_EQ(protocol_.invoke_key().size(), 32u);
  // The payload object is the first level.
  std::string deep = R"({"word":)" + std::string(127, '[') + std::string(127, ']') + "}";
  std::string deeper = R"({"word":)" + std::string(128, '[') + std::string(128, ']') + "}";
  struct Case {
    std::string name;
    std::string message;
    std::string origin;
    Answer answer;
  };
  const std::vector<Case> cases{
      {"an own command",
       head("echo_for_test") + "\n{\"word\":\"hi\"}",
       "https://app.corvane.example",
       {true, true, "\"hi\""}},
      {"a wrong key",
       head("echo_for_test", "0123456789abcdef0123456789abcdef") + "\n{\"word\":\"hi\"}",
       "https://app.corvane.example",
       {false, false, ""}},
      {"a malformed head", "{\"k\":5}\n{}", "https://app.corvane.example", {false, false, ""}},
      {"another origin than the committed page's",
       head("echo_for_test") + "\n{\"word\":\"hi\"}",
       "https://corvane.example",
       {true, false, "Command echo_for_test not allowed by ACL"}},
      {"128 levels",
       head("echo_for_test") + "\n" + deep,
       "https://app.corvane.example",
       {true, false, "invalid args `word` for command `echo_for_test`: invalid type: sequence, expected a string"}},
      {"129 levels",
       head("echo_for_test") + "\n" + deeper,
       "https://app.corvane.example",
       {true, false, "invalid arguments for command `echo_for_test`: nested more than 128 levels deep"}},
      {"a lone surrogate",
       head("echo_for_test") + "\n{\"word\":\"x\\ud800\"}",
       "https://app.corvane.example",
       {true, false, ""}},
      {"a built-in's payload", head("plugin:event|emit") + "\n[", "https://app.corvane.example", {true, false, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = send(c.message, c.origin);
    EXPECT_EQ(a.answered, c.answer.answered);
    EXPECT_EQ(a.ok, c.answer.ok);
    if (!c.answer.text.empty()) {
      EXPECT_EQ(a.text, c.answer.text);
    } else if (c.answer.answered && !c.answer.ok) {
      EXPECT_TRUE(a.text.starts_with("invalid arguments for command `")) << a.text;
      EXPECT_NE(a.text.find(": not JSON: "), std::string::npos) << a.text;
    }
  }
  // Dropped calls are logged without either key.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find(protocol_.invoke_key()), std::string::npos) << line;
}

TEST_F(Protocol, APayloadOverTheCapIsRefusedAndARefusedOriginNeverReachesIt) {
  // {"word":"xx..x"}: the payload is exactly `size` bytes.
  const auto payload = [](std::size_t size) { return "{\"word\":\"" + std::string(size - 11, 'x') + "\"}"; };
  const Answer at_cap = send(head("echo_for_test") + "\n" + payload(kPageCallMax));
  EXPECT_TRUE(at_cap.ok);
  EXPECT_EQ(at_cap.text.size(), kPageCallMax - 9);
  EXPECT_EQ(send(head("echo_for_test") + "\n" + payload(kPageCallMax + 1)).text,
            "invalid arguments for command `echo_for_test`: the call is larger than 16 MiB");
  EXPECT_EQ(send(head("plugin:event|emit") + "\n" + payload(kPageCallMax + 1)).text,
            "invalid arguments for command `plugin:event|emit`: the call is larger than 16 MiB");
  // An origin the access check refuses learns only that, whatever it sent.
  EXPECT_EQ(send(head("echo_for_test") + "\n" + payload(kPageCallMax + 1), "https://elsewhere.example").text,
            "Command echo_for_test not allowed by ACL");
}

TEST_F(Protocol, CallsInFlightAreBoundedAcrossPagesUntilTheyAnswer) {
  constexpr std::size_t MiB = 1024 * 1024;
  protocol_.set_calls_in_flight_limit(3 * MiB);
  struct Closed {
    Closed() { gate().set(false); }
    ~Closed() { gate().set(true); }
  };
  auto closed = std::make_unique<Closed>();
  // {"word":"xx..x"}: the payload is exactly `size` bytes.
  const auto call = [&](std::string_view command, std::size_t size) {
    return head(command) + "\n{\"word\":\"" + std::string(size - 11, 'x') + "\"}";
  };
  const std::string over = "invalid arguments for command `{}`: the page's calls in flight would carry more than 3 MiB";
  // Fills the current page's bound with calls that stay in flight, and sees the next ones refused.
  const auto fill = [&] {
    std::vector<std::future<Reply>> held;
    for (int i = 0; i < 3; ++i) held.push_back(start(call("held_for_test", MiB)));
    EXPECT_EQ(send(call("held_for_test", MiB)).text, fmt::format(fmt::runtime(over), "held_for_test"));
    EXPECT_EQ(send(call("echo_for_test", 12)).text, fmt::format(fmt::runtime(over), "echo_for_test"));
    for (auto& f : held) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    return held;
  };

  auto first_page = fill();
  // A reload starts no new count: the old page's calls still in flight fill the bound of the new one.
  protocol_.committed("https://app.corvane.example/next");
  EXPECT_EQ(send(call("echo_for_test", 12)).text, fmt::format(fmt::runtime(over), "echo_for_test"));

  // Their answers give the bytes back: the new page may fill the bound, and no further.
  closed.reset();
  for (auto& f : first_page) EXPECT_EQ(answer_of(f).text, "\"let go\"");
  closed = std::make_unique<Closed>();
  auto second_page = fill();
  closed.reset();
  for (auto& f : second_page) EXPECT_TRUE(answer_of(f).ok);
}

// An answer holds its bytes from when its command answers until the page has it (here, until the test lets
// go of it); one that would take the answers over their bound is let go, and the call rejected.
TEST_F(Protocol, AnswersInFlightAreBoundedUntilThePageHasThem) {
  constexpr std::size_t MiB = 1024 * 1024;
  protocol_.set_answers_in_flight_limit(3 * MiB);
  // An echo whose answer, the word as a JSON string, is `size` bytes.
  const auto call = [&](std::size_t size) {
    return head("echo_for_test") + "\n{\"word\":\"" + std::string(size - 2, 'x') + "\"}";
  };
  const std::string over = "the answer could not be sent: the page's answers in flight would hold more than 3 MiB";
  std::vector<Reply> kept;
  for (int i = 0; i < 3; ++i) {
    auto answer = start(call(MiB));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    kept.push_back(answer.get());
    ASSERT_TRUE(kept.back()) << kept.back().error().message;
  }
  EXPECT_EQ(send(call(12)).text, over);
  // The page has taken one in: its bytes are given back, for one answer as large.
  kept.pop_back();
  EXPECT_TRUE(send(call(MiB)).ok);
  EXPECT_EQ(send(call(MiB + 1)).text, over);
  // Alone over the bound, an answer never goes.
  kept.clear();
  EXPECT_EQ(send(call(3 * MiB + 1)).text, over);
  EXPECT_TRUE(send(call(3 * MiB)).ok);
}

TEST_F(Protocol, DroppedCallsAreLoggedAFewAMinuteWithACountOfTheRest) {
  static std::chrono::steady_clock::time_point now{};
  protocol_.set_clock([] { return now; });
  const auto dropped_lines = [&] {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.find("dropped") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  for (int i = 0; i < 500; ++i)
    EXPECT_FALSE(send(i % 2 == 0 ? "{\"k\":5}\n{}" : head("x", "wrong") + "\nnull").answered);
  EXPECT_EQ(dropped_lines().size(), 20u);
  now += std::chrono::seconds(61);
  EXPECT_FALSE(send("not a call").answered);
  const auto lines = dropped_lines();
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.back(), "[page-bridge] a malformed call was dropped (480 more dropped calls were not logged)");
}

TEST(PageErrorText, ANulAndInvalidBytesReachThePageVisibly) {
  EXPECT_EQ(page_error_text("영상 파일을 찾을 수 없습니다: /tmp/a"), "영상 파일을 찾을 수 없습니다: /tmp/a");
  EXPECT_EQ(page_error_text(std::string("not found: /tmp/a\0b.mp4\0", 24)), "not found: /tmp/a\\0b.mp4\\0");
  EXPECT_EQ(page_error_text("bad \xff name"), "bad \uFFFD name");
}

TEST_F(Protocol, ANavigationForgetsTheOldPagesListenersAndChannels) {
  ASSERT_TRUE(send(head("plugin:event|listen") + "\n{\"event\":\"progress\",\"handler\":3}").ok);
  protocol_.deliver_event("progress", "{\"a\":1}");
  protocol_.deliver_event("other", "1");
  EXPECT_EQ(view_.taken(), std::vector<std::string>{R"(window.__corvaneEvent("progress",{"a":1}))"});

  const std::uint64_t old_page = protocol_.page_number();
  protocol_.committed("https://app.corvane.example/y");
  protocol_.deliver_event("progress", "{\"a\":2}");
  EXPECT_TRUE(view_.taken().empty());

  // Channel messages hop to the event-loop thread; only the current page's arrive.
  protocol_.send_to_channel(old_page, 4, "\"old\"");
  protocol_.send_to_channel(protocol_.page_number(), 4, "\"new\"");
  std::vector<std::string> seen;
  test_support::wait_until([&] {
    seen = view_.taken();
    return !seen.empty();
  });
  EXPECT_EQ(seen, std::vector<std::string>{R"(window.__corvaneChannel(4,"new"))"});
}

// A sidecar that prints the numbers 1..count, each as one line of 100 digits.
class CountingSidecar {
 public:
  explicit CountingSidecar(int count) {
    std::filesystem::create_directories(dir_);
    {
      std::ofstream script(dir_ / "ffmpeg");
      script << "#!/bin/sh\nexec seq -f %0100g 1 " << count << "\n";
    }
    std::filesystem::permissions(dir_ / "ffmpeg", std::filesystem::perms::owner_all);
    proc::set_sidecar_dir(dir_);
  }
  ~CountingSidecar() {
    proc::set_sidecar_dir(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  static std::string line(int n) { return fmt::format("{:0100}", n); }

 private:
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("corvane-counting-" + std::to_string(::getpid()));
};

const std::string kSpawnCounter = R"({"program":"binaries/ffmpeg","args":[],"options":{"sidecar":true},"onEvent":9})";

// Whether the process sleeps in a write: for a child writing to its stdout, on a full pipe.
bool waits_in_write(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_write;
}

TEST_F(Protocol, AChildWaitsWhileThePageTakesNoLinesAndEveryLineArrivesInOrderOnceItDoes) {
  // Some 20 MB of messages: several times what the bound lets wait for the page.
  constexpr int lines = 150000;
  CountingSidecar sidecar(lines);
  view_.hold();
  const Answer spawned = send(head("plugin:shell|spawn") + "\n" + kSpawnCounter);
  ASSERT_TRUE(spawned.ok) << spawned.text;
  const int pid = std::stoi(spawned.text);

  // The messages waiting for the page fill the bound and stop there: the child then waits on its pipe.
  const auto bound_reached = [&] {
    std::lock_guard lock(view_.mutex);
    return view_.waiting_weight + 1024 > kChannelBacklogMax;
  };
  ASSERT_TRUE(test_support::wait_until([&] { return bound_reached() && waits_in_write(pid); }));
  {
    std::lock_guard lock(view_.mutex);
    EXPECT_LE(view_.most_waiting_weight, kChannelBacklogMax);
    EXPECT_LT(view_.scripts.size(), static_cast<std::size_t>(lines));
  }

  view_.resume();
  std::vector<std::string> seen;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::lock_guard lock(view_.mutex);
        if (view_.scripts.empty() || view_.scripts.back().find("Terminated") == std::string::npos) return false;
        seen = view_.scripts;
        return true;
      },
      std::chrono::seconds(120)));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(lines) + 1);
  for (int n = 1; n <= lines; ++n) {
    const std::string expected =
        std::string(kChannel9) + R"({"event":"Stdout","payload":")" + CountingSidecar::line(n) + "\"})";
    ASSERT_EQ(seen[n - 1], expected) << "line " << n;
  }
  EXPECT_EQ(seen.back(), std::string(kChannel9) + R"({"event":"Terminated","payload":{"code":0,"signal":null}}))");
  EXPECT_LE(view_.most_waiting_weight, kChannelBacklogMax);
}

// A child held back for a page that goes is let go: what it writes for the old page is dropped, and it ends.
TEST(ChannelBacklog, ANewPageLetsAChildHeldForTheOldOneGo) {
  CountingSidecar sidecar(150000);
  // The spawn's task may send on after the test: the protocol lives on, as the window's does, held where
  // the leak checker finds it (a pointer left only on the stack is reported at exit, or not, by chance).
  static auto* const view = new RecordingView;
  static auto* const protocol = new PageProtocol(*application().release(), *view);
  protocol->committed("https://app.corvane.example/x");
  view->hold();
  std::promise<Reply> answer;
  const std::string head = fmt::format(R"({{"k":"{}","i":7,"c":"plugin:shell|spawn","b":0}})", protocol->invoke_key());
  ASSERT_TRUE(protocol->receive("https://app.corvane.example", head + "\n" + kSpawnCounter,
                                [&answer](Reply r) { answer.set_value(std::move(r)); }));
  const Reply spawned = answer.get_future().get();
  ASSERT_TRUE(spawned) << spawned.error().message;
  const int pid = std::stoi(spawned->text);
  ASSERT_TRUE(test_support::wait_until([&] { return waits_in_write(pid); }));

  protocol->committed("https://app.corvane.example/y");
  EXPECT_TRUE(test_support::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

}  // namespace
}  // namespace corvane::shell
