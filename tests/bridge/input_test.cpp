#include "bridge/input.hpp"

#include "bridge/router_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/log_capture.hpp"
#include "support/piped_child.hpp"
#include "support/waiting.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::bridge {
namespace {

using platform::Injected;
using platform::KeyEvent;

// Records what the operations asked of the desktop; `accept_*` limits what a batch gets through.
class FakeInput : public platform::InputBackend {
 public:
  struct Chunk {
    std::u16string units;
    std::chrono::steady_clock::time_point sent;
  };
  std::vector<std::pair<int, int>> moves;
  std::vector<bool> clicks;  // right?
  std::vector<std::vector<KeyEvent>> key_batches;
  std::vector<Chunk> chunks;
  std::atomic<int>* idles = nullptr;
  std::optional<std::string> move_error;
  std::optional<std::size_t> accept_records;

  Status move(std::int32_t x, std::int32_t y) override {
    if (move_error) return fail(*move_error);
    moves.emplace_back(x, y);
    return {};
  }
  Injected buttons(bool right) override {
    clicks.push_back(right);
    return {accept_records.value_or(2), {}};
  }
  Injected keys(const std::vector<KeyEvent>& events) override {
    key_batches.push_back(events);
    return {accept_records.value_or(events.size()), {}};
  }
  Injected unicode_chunk(std::u16string_view units) override {
    chunks.push_back({std::u16string(units), std::chrono::steady_clock::now()});
    return {accept_records.value_or(2 * units.size()), {}};
  }
  void idle() override {
    if (idles) ++*idles;
  }
};

Status run_request(const Result<InputOperation>& request, platform::InputBackend& input) {
  EXPECT_TRUE(request.has_value()) << request.error().message;
  return (*request)(input);
}

TEST(InputTest, VirtualKeyNames) {
  struct Case {
    std::string name;
    std::optional<std::uint16_t> code;
  } cases[] = {
      {"v", 0x56},       {"V", 0x56},     {"alt", 0x12},   {"ESC", 0x1B},       {"Escape", 0x1B}, {"ctrl", 0x11},
      {"Control", 0x11}, {"shift", 0x10}, {"enter", 0x0D}, {"BackSpace", 0x08}, {" ctrl", {}},    {"ctrl ", {}},
      {"a", {}},         {"tab", {}},     {"", {}},        {"\xc4\xb1", {}},  // dotless i must not fold to anything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(virtual_key_for_name(c.name), c.code);
  }
}

TEST(InputTest, ClickCoordinatesRoundAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double value;
    std::int32_t expected;
  } cases[] = {
      {100.5, 101},
      {200.49, 200},
      {0.0, 0},
      {-0.0, 0},
      {-0.5, -1},
      {-2.5, -3},
      {1e12, kMax},
      {2147483646.5, kMax},
      {2147483647.0, kMax},
      {-1e12, kMin},
      {-2147483648.4, kMin},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(click_coordinate(c.value), c.expected);
  }
}

TEST(InputTest, ClickBodies) {
  struct Case {
    std::string body;
    std::optional<std::pair<int, int>> at;  // nullopt: refused
    bool right = false;
  } cases[] = {
      {R"({"x":100.5,"y":200.49})", std::pair{101, 200}},
      {R"({"x":0,"y":0})", std::pair{0, 0}},
      {R"({"x":-0.0,"y":3})", std::pair{0, 3}},
      {R"({"x":1e12,"y":5})", std::pair{2147483647, 5}},
      {R"({"x":18446744073709551615,"y":5})", std::pair{2147483647, 5}},
      {R"({"x":1,"y":2,"button":"RIGHT"})", std::pair{1, 2}, true},
      {R"({"x":1,"y":2,"button":"Right"})", std::pair{1, 2}, true},
      {R"({"x":1,"y":2,"button":"middle"})", std::pair{1, 2}},
      {R"({"x":1,"y":2,"button":""})", std::pair{1, 2}},
      {R"({"x":1,"y":2,"button":3})", std::pair{1, 2}},
      {R"({"x":1,"y":2,"button":" right"})", std::pair{1, 2}},
      {R"({"x":-0.5,"y":1})", std::nullopt},
      {R"({"x":"10","y":1})", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = read_click_request(c.body);
    if (!c.at) {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error().message, "x and y are required");
      continue;
    }
    FakeInput input;
    ASSERT_TRUE(run_request(request, input));
    ASSERT_EQ(input.moves.size(), 1u);
    EXPECT_EQ(input.moves[0], *c.at);
    EXPECT_EQ(input.clicks, std::vector<bool>{c.right});
  }
}

TEST(InputTest, ClickFailures) {
  FakeInput input;
  input.move_error = "cannot open display";
  Status status = send_mouse_click(input, 1, 2, std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "SetCursorPos failed: cannot open display");
  EXPECT_TRUE(input.clicks.empty());

  FakeInput partial;
  partial.accept_records = 1;
  status = send_mouse_click(partial, 1, 2, "right");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "SendInput mouse sent 1 of 2");
}

TEST(InputTest, TextBodies) {
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {R"({"text":" "})", true},
      {R"({"text":"a"})", true},
      {R"({"text":""})", false},
      {R"({"text":5})", false},
      {R"({})", false},
      {"[]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = read_type_request(c.body);
    ASSERT_EQ(request.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(request.error().message, "text is required");
    }
  }
  FakeInput input;
  ASSERT_TRUE(run_request(read_type_request(R"({"text":" "})"), input));
  ASSERT_EQ(input.chunks.size(), 1u);
  EXPECT_EQ(input.chunks[0].units, u" ");
}

TEST(InputTest, TextChunksKeepSurrogatePairsWhole) {
  struct Case {
    std::u16string text;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {u"\U0001F600", {2}},
      {std::u16string(64, u'a'), {64}},
      {std::u16string(65, u'a'), {64, 1}},
      {std::u16string(63, u'a') + u"\U0001F600", {63, 2}},
      {std::u16string(62, u'a') + u"\U0001F600", {64}},
      {std::u16string(63, u'a') + u"\U0001F600" + std::u16string(62, u'b'), {63, 64}},
      {std::u16string(128, u'a'), {64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(unicode_chunk_sizes(c.text), c.sizes);
  }
}

TEST(InputTest, TextChunksArePaused) {
  FakeInput input;
  std::string text(63, 'a');
  text += "\xF0\x9F\x98\x80";  // U+1F600: the pair must not be split at unit 64
  text += "b";
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_unicode_text(input, text));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(input.chunks.size(), 2u);
  EXPECT_EQ(input.chunks[0].units, std::u16string(63, u'a'));
  EXPECT_EQ(input.chunks[1].units, u"\U0001F600b");
  // A pause after every chunk, the last included.
  EXPECT_GE(input.chunks[1].sent - input.chunks[0].sent, UNICODE_CHUNK_PAUSE);
  EXPECT_GE(elapsed, 2 * UNICODE_CHUNK_PAUSE);
}

TEST(InputTest, TextStopsAtAShortChunk) {
  FakeInput input;
  input.accept_records = 3;
  Status status = send_unicode_text(input, std::string(130, 'x'));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "SendInput keyboard sent 3 of 128");
  EXPECT_EQ(input.chunks.size(), 1u);
}

TEST(InputTest, HotkeyBodiesAndOrder) {
  struct Case {
    std::string body;
    std::string error;  // empty: pressed
    std::vector<KeyEvent> events;
  } cases[] = {
      {R"({"keys":["Ctrl","shift","V"]})",
       "",
       {{0x11, true}, {0x10, true}, {0x56, true}, {0x56, false}, {0x10, false}, {0x11, false}}},
      {R"({"keys":[1,"enter",null]})", "", {{0x0D, true}, {0x0D, false}}},
      {R"({"keys":["esc","escape"]})", "", {{0x1B, true}, {0x1B, true}, {0x1B, false}, {0x1B, false}}},
      {R"({"keys":["ctrl","a"]})", "Unsupported hotkey key: a", {}},
      {R"({"keys":[" ctrl"]})", "Unsupported hotkey key:  ctrl", {}},
      {R"({"keys":[]})", "keys are required", {}},
      {R"({"keys":[1,2]})", "keys are required", {}},
      {R"({"keys":"ctrl"})", "keys are required", {}},
      {"{", "keys are required", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeInput input;
    auto request = read_hotkey_request(c.body);
    Status status = request ? (*request)(input) : Status(request.error());
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().message;
      ASSERT_EQ(input.key_batches.size(), 1u);
      const auto& got = input.key_batches[0];
      ASSERT_EQ(got.size(), c.events.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].virtual_key, c.events[i].virtual_key) << i;
        EXPECT_EQ(got[i].down, c.events[i].down) << i;
      }
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
      EXPECT_TRUE(input.key_batches.empty());
    }
  }
  FakeInput input;
  EXPECT_EQ(send_hotkey(input, {}).error().message, "hotkey keys are required");
  input.accept_records = 1;
  EXPECT_EQ(send_hotkey(input, {"ctrl", "v"}).error().message, "SendInput hotkey sent 1 of 4");
}

// Requests submitted from many threads run one at a time, each to its end, in submission order per thread.
TEST(InputTest, QueueRunsOneRequestAtATime) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> made{0};
  InputQueue queue([&made] {
    ++made;
    return std::make_unique<FakeInput>();
  });
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> seen(4);
  std::mutex seen_mutex;
  std::vector<int> order;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Status status = queue.run([&, t, i](platform::InputBackend&) -> Status {
          if (running.fetch_add(1) != 0) overlapped = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          {
            std::lock_guard lock(seen_mutex);
            seen[t].push_back(i);
          }
          running.fetch_sub(1);
          return {};
        });
        EXPECT_TRUE(status);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(made, 1);
  for (const auto& s : seen) EXPECT_EQ(s, (std::vector<int>{0, 1, 2, 3, 4}));

  Status thrown = queue.run([](platform::InputBackend&) -> Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "input injection failed: boom");
}

// Once requests stop coming, the backend is told once that it may give back what it borrowed.
TEST(InputTest, QueueTellsTheBackendWhenIdle) {
  std::atomic<int> idles{0};
  InputQueue queue([&idles] {
    auto input = std::make_unique<FakeInput>();
    input->idles = &idles;
    return input;
  });
  // Two requests in a row: the second is queued before the first ends, however slowly the machine runs.
  std::promise<void> second_queued;
  std::promise<Status> first_done;
  std::promise<Status> second_done;
  queue.submit(
      [type = *read_type_request(R"({"text":"a"})"),
       queued = second_queued.get_future().share()](platform::InputBackend& input) {
        queued.wait();
        return type(input);
      },
      [&](Status status) { first_done.set_value(std::move(status)); });
  queue.submit(*read_type_request(R"({"text":"b"})"), [&](Status status) { second_done.set_value(std::move(status)); });
  second_queued.set_value();
  ASSERT_TRUE(first_done.get_future().get());
  ASSERT_TRUE(second_done.get_future().get());
  EXPECT_TRUE(::corvane::test_support::wait_until([&] { return idles > 0; }));
  EXPECT_EQ(idles, 1);
  std::this_thread::sleep_for(2 * INPUT_IDLE_AFTER);
  EXPECT_EQ(idles, 1);
}

// The real backend with no display to talk to: the routes answer their count texts with the X reason.
TEST(InputTest, NoDisplayGivesTheReason) {
  const char* saved = std::getenv("DISPLAY");
  std::string saved_value = saved ? saved : "";
  unsetenv("DISPLAY");
  {
    ::corvane::test_support::LogCapture log;
    InputQueue queue;
    auto click = queue.run(*read_click_request(R"({"x":1,"y":1})"));
    auto type = queue.run(*read_type_request(R"({"text":"ab"})"));
    auto hotkey = queue.run(*read_hotkey_request(R"({"keys":["ctrl","v"]})"));
    ASSERT_FALSE(click);
    EXPECT_EQ(click.error().message, "SetCursorPos failed: cannot open display");
    // The count texts stay the extension's; the reason is for whoever reads the log.
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().message, "SendInput keyboard sent 0 of 4");
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error().message, "SendInput hotkey sent 0 of 4");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[input] SendInput keyboard sent 0 of 4: cannot open display",
                                                     "[input] SendInput hotkey sent 0 of 4: cannot open display"}));
  }
  if (saved) setenv("DISPLAY", saved_value.c_str(), 1);
}

// The routes behind the token: refusals never reach the desktop.
TEST(InputTest, RoutesRefuseBadTokensAndBodies) {
  test_support::RouterClient bridge(test_support::make_bridge_state());
  struct Case {
    std::string path;
    std::string body;
    bool token;
    int status;
    std::string error;
  } cases[] = {
      {"/input/click", R"({"x":1,"y":1})", false, 401, "Invalid Flow bridge token"},
      {"/input/type", R"({"text":"a"})", false, 401, "Invalid Flow bridge token"},
      {"/input/hotkey", R"({"keys":["enter"]})", false, 401, "Invalid Flow bridge token"},
      {"/input/click", R"({"x":-1,"y":1})", true, 400, "x and y are required"},
      {"/input/click", "", true, 400, "x and y are required"},
      {"/input/type", R"({"text":""})", true, 400, "text is required"},
      {"/input/type", "{not json", true, 400, "text is required"},
      {"/input/hotkey", R"({"keys":[1]})", true, 400, "keys are required"},
      {"/input/hotkey", R"({"keys":["ctrl","a"]})", true, 500, "Unsupported hotkey key: a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto reply = bridge.post(c.path, c.body, c.token);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, (Json{{"error", c.error}}.dump()));
  }
}

// ---- Against the X server: an independent client records what arrives. ----

class Recorder {
 public:
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    return child_.line(wait);
  }

  // Lines up to the first with `prefix` for which `done` holds; every line seen is returned.
  std::vector<std::string> lines_until(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> seen;
    while (!done(seen)) {
      auto next = line();
      if (!next) break;
      seen.push_back(*next);
    }
    return seen;
  }

  // The typed text so far, decoded from the "text <hex>" lines, until it reaches `length` bytes.
  std::string text(std::size_t length) {
    std::string out;
    while (out.size() < length) {
      auto next = line();
      if (!next) break;
      if (next->rfind("text ", 0) != 0) continue;
      for (std::size_t i = 5; i + 1 < next->size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(next->substr(i, 2), nullptr, 16)));
      }
    }
    return out;
  }

  bool started() const { return child_.started(); }

 private:
  ::corvane::test_support::PipedChild child_{{std::string(CORVANE_TEST_BINARY_DIR) + "/tests/x11_event_recorder"}};
};

class InputDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests run under Xvfb (scripts/test.sh)";
    ASSERT_TRUE(recorder_.started());
    ASSERT_EQ(recorder_.line(), "ready");
  }

  Status request(Result<InputOperation> operation) {
    EXPECT_TRUE(operation.has_value());
    return queue_.run(*operation);
  }

  Recorder recorder_;
  InputQueue queue_;
};

TEST_F(InputDisplayTest, ClickLandsWhereAskedWithTheButtonAsked) {
  ASSERT_TRUE(request(read_click_request(R"({"x":100.5,"y":200.49,"button":"Right"})")));
  EXPECT_EQ(recorder_.line(), "button 3 101 200");
  ASSERT_TRUE(request(read_click_request(R"({"x":300,"y":400})")));
  EXPECT_EQ(recorder_.line(), "button 1 300 400");

  // A second, unrelated client agrees on where the pointer is.
  FILE* xdotool = popen("xdotool getmouselocation", "r");
  ASSERT_NE(xdotool, nullptr);
  char buf[256] = {};
  std::string out = fgets(buf, sizeof buf, xdotool) ? buf : "";
  pclose(xdotool);
  EXPECT_EQ(out.rfind("x:300 y:400 ", 0), 0u) << out;
}

TEST_F(InputDisplayTest, TypesTextExactly) {
  const std::string text = "Grüße, 세계 ✓ 😀";
  ASSERT_TRUE(request(read_type_request(Json{{"text", text}}.dump())));
  EXPECT_EQ(recorder_.text(text.size()), text);
}

// More distinct characters missing from the key map than there are spare keycodes, across a chunk border
// that falls right before a surrogate pair.
TEST_F(InputDisplayTest, TypesLongTextOfManyMissingCharacters) {
  std::u32string chars;
  for (char32_t c = 0xAC00; chars.size() < 63; c += 7) chars.push_back(c);  // Hangul syllables
  chars += U"\U0001F600";
  for (char32_t c = 0x3041; c < 0x3041 + 40; ++c) chars.push_back(c);  // Hiragana
  chars += U"Az!\n";
  std::string text = text::from_utf32(chars);
  ASSERT_TRUE(request(read_type_request(Json{{"text", text}}.dump())));
  std::string expected = text;
  expected.back() = '\r';  // Return types a carriage return
  EXPECT_EQ(recorder_.text(expected.size()), expected);
}

TEST_F(InputDisplayTest, RouteTypesAndAnswersSuccess) {
  test_support::RouterClient bridge(test_support::make_bridge_state());
  auto reply = bridge.post("/input/type", R"({"text":"ok ✓"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"success":true})");
  EXPECT_EQ(recorder_.text(std::string("ok ✓").size()), "ok ✓");
}

TEST_F(InputDisplayTest, HotkeyPressesInOrderAndReleasesInReverse) {
  ASSERT_TRUE(request(read_hotkey_request(R"({"keys":["ctrl","Shift","v"]})")));
  std::vector<std::string> keys;
  while (keys.size() < 6) {
    auto next = recorder_.line();
    ASSERT_TRUE(next) << "after " << keys.size() << " key events";
    if (next->rfind("text ", 0) != 0) keys.push_back(*next);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"press Control_L", "press Shift_L", "press v", "release v",
                                            "release Shift_L", "release Control_L"}));
}

TEST_F(InputDisplayTest, ConcurrentTextsDoNotInterleave) {
  // Longer than a chunk each, so that interleaving between chunks would show.
  std::string first(150, 'a'), second;
  for (int i = 0; i < 100; ++i) second += "ü";
  std::thread other([&] { EXPECT_TRUE(request(read_type_request(Json{{"text", second}}.dump()))); });
  EXPECT_TRUE(request(read_type_request(Json{{"text", first}}.dump())));
  other.join();
  std::string got = recorder_.text(first.size() + second.size());
  EXPECT_TRUE(got == first + second || got == second + first) << got;
}

}  // namespace
}  // namespace corvane::bridge
