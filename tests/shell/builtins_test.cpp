// The way every page call goes: access check, built-in groups, own dispatch. The toolkit side is a
// recording host; children are real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/runtime.hpp"
#include "proc/child.hpp"
#include "shell/builtins.hpp"
#include "shell/page_protocol.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// Fixed window title that the recording host serves as the toolkit's `plugin:window|title`
// command; the table below expects it back as the JSON string "\"Corvane\"".
Result<std::string> title() { return std::string("Corvane"); }

// Stands in for the toolkit side: listen, unlisten and open calls become text lines in `log`, and
// channel traffic goes to `channel_messages`, all under one mutex, so tests can compare them after
// the calls.
class RecordingHost final : public PageHost {
 public:
  void listen(const std::string& event, std::uint64_t handler) override {
    std::lock_guard lock(mutex);
    log.push_back("listen " + event + " " + std::to_string(handler));
  }
  void unlisten(const std::string& event, std::uint64_t handler) override {
    std::lock_guard lock(mutex);
    log.push_back("unlisten " + event + " " + std::to_string(handler));
  }
  // Only the "window" group has a command here; any other group name gets an empty span.
  std::span<const Builtin> toolkit_group(std::string_view group) override {
    // Static storage keeps the returned span valid after the call returns.
    static constexpr std::array window{Builtin{command<&title>("plugin:window|title")}};
    if (group == "window") return window;
    return {};
  }
  Status open_default(const std::string& target) override {
    std::lock_guard lock(mutex);
    log.push_back("open " + target);
    return {};
  }
  // Notifying while still holding the lock lets the spawn test's `wait_for` predicate, running on
  // another thread, see the message just pushed.
  void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) override {
    std::lock_guard lock(mutex);
    channel_messages.push_back(std::to_string(page) + "/" + std::to_string(channel) + " " + json);
    changed.notify_all();
  }
  // Every channel message recorded here starts with this page number, as in "7/9 ..." for channel
  // 9.
  std::uint64_t page_number() const override { return 7; }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::vector<std::string> channel_messages;
};

// Records each emitted event as "name payload" and reports no error by returning nullopt every
// time.
class RecordingEvents final : public EventSink {
 public:
  std::optional<std::string> emit(std::string_view name, std::string json_payload) override {
    std::lock_guard lock(mutex);
    sent.push_back(std::string(name) + " " + json_payload);
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<std::string> sent;
};

struct EchoArgs {
  std::string word;
  // Maps the payload key "word" onto the member; a payload of {"word":"hi"} makes the echo answer
  // "\"hi\"".
  static constexpr auto keys = std::tuple{key("word", &EchoArgs::word)};
};

Result<std::string> echo_body(const EchoArgs& args) { return args.word; }

// Function-local static, so the same vector outlives every Fixture it is handed to.
const std::vector<CommandEntry>& own_commands() {
  static const std::vector<CommandEntry> entries{command<&echo_body>("echo_command_for_test")};
  return entries;
}

// Two web origins and a dev build; the table shows what this allows: the app page and
// localhost:3000 are let through, while localhost:3001, evil.example and an empty page are
// refused.
config::AccessAuthority authority() {
  config::BuildConfig values;
  values.web_origin = "https://app.corvane.example";
  values.web_origin_2 = "https://corvane.example";
  values.dev_build = true;
  return config::build_access_authority(values).value();
}

// Members are built in declaration order, so access, host, events and app all exist before the
// router is constructed from them; reordering the fields would hand the router unbuilt objects.
struct Fixture {
  config::AccessAuthority access = authority();
  RecordingHost host;
  RecordingEvents events;
  AppHandle app;
  PageCallRouter router;
  Fixture() : app{&events, nullptr, &platform::no_dialogs(), {}}, router(access, own_commands(), app, host) {}

  // ok: JSON text; else the error text.
  std::pair<bool, std::string> call(const std::string& key, const std::string& payload,
                                    const std::string& page = "https://app.corvane.example/") {
    // Shared ownership keeps the promise alive as long as any copy of the respond callback, even
    // if an answer arrives after `call` has given up waiting.
    auto promise = std::make_shared<std::promise<Reply>>();
    PageCall c;
    c.command = key;
    c.payload = payload;
    c.page_uri = page;
    c.respond = [promise](Reply reply) { promise->set_value(std::move(reply)); };
    router.handle(std::move(c));
    // Taking the future after `handle` still works when the answer was set synchronously inside
    // `handle`, because a promise keeps its value until its future reads it.
    auto future = promise->get_future();
    // A 60-second bound makes a call that never answers fail its case with "<no answer>" instead
    // of hanging the test.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "<no answer>"};
    Reply reply = future.get();
    if (reply) return {true, reply->text};
    return {false, reply.error().message};
  }
};

const std::string OPEN_REFUSAL =
    R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// One Fixture serves every case, so host and event records accumulate across the table and are
// checked once at the end.
TEST(PageCalls, AnswerByAccessGroupAndCommand) {
  struct Case {
    std::string page;
    std::string key;
    std::string payload;
    bool ok;
    std::string answer;
  };
  const std::string app_page = "https://app.corvane.example/";
  const std::vector<Case> cases{
      {app_page, "plugin:window|title", "{}", true, "\"Corvane\""},
      {"http://localhost:3000/x", "plugin:window|title", "{}", true, "\"Corvane\""},
      {"http://localhost:3001/", "plugin:window|title", "{}", false, "Command plugin:window|title not allowed by ACL"},
      {app_page, "plugin:window|set_title", R"({"value":"x"})", false,
       "Command plugin:window|set_title not allowed by ACL"},
      {app_page, "plugin:shell|kill", R"({"cmd":"killChild","pid":1})", false,
       "Command plugin:shell|kill not allowed by ACL"},
      {app_page, "plugin:shell|stdin_write", R"({"pid":1,"buffer":"x"})", false,
       "Command plugin:shell|stdin_write not allowed by ACL"},
      {app_page, "plugin:menu|new", "{}", false, "plugin menu not found"},
      {app_page, "plugin:tray|new", "{}", false, "plugin tray not found"},
      {app_page, "plugin:image|new", "{}", false, "plugin image not found"},
      {"https://evil.example/", "plugin:menu|new", "{}", false, "Command plugin:menu|new not allowed by ACL"},
      {app_page, "plugin:window|is_maximized", "{}", false, "Command is_maximized not found"},
      {app_page, "plugin:shell|execute", R"({"program":"binaries/media_bridge","args":[]})", false,
       "Scoped command binaries/media_bridge not found"},
      {app_page, "plugin:shell|spawn", R"({"program":"binaries/ffmpeg","args":["-version"],"options":{}})", false,
       "The scoped command was called with the improper sidecar flag set"},
      {app_page, "plugin:shell|spawn", R"({"program":"ffmpeg","args":[],"options":{"sidecar":true}})", false,
       "Scoped command ffmpeg not found"},
      {app_page, "plugin:shell|execute", R"({"program":"python","args":[],"options":{"sidecar":true}})", false,
       "The scoped command was called with the improper sidecar flag set"},
      {app_page, "plugin:shell|open", R"({"path":"file:///etc/passwd"})", false, OPEN_REFUSAL},
      {app_page, "plugin:shell|open", R"({"path":"https://"})", false, OPEN_REFUSAL},
      {app_page, "plugin:shell|open", R"({"path":"https://a"})", false, OPEN_REFUSAL},
      {app_page, "plugin:shell|open", R"j({"path":"javascript:alert(1)"})j", false, OPEN_REFUSAL},
      {app_page, "plugin:shell|open", R"({"path":"HTTPS://example.com"})", false, OPEN_REFUSAL},
      {app_page, "plugin:shell|open", R"({"path":"https://example.com","with":"/bin/sh"})", true, "null"},
      {app_page, "plugin:shell|open", R"({"path":"mailto:someone@example.com"})", true, "null"},
      {app_page, "plugin:shell|open", R"({"path":"tel:한국"})", true, "null"},
      {app_page, "plugin:app|version", "{}", true, "\"0.1.0\""},
      {app_page, "plugin:app|shell_version", "{}", true, "\"0.1.0\""},
      {app_page, "plugin:app|identifier", "{}", true, "\"com.harborlane.desktop\""},
      {app_page, "plugin:app|name", "{}", true, "\"Corvane\""},
      {app_page, "plugin:path|join", R"({"paths":["/a/b","../c","d.txt"]})", true, "\"/a/c/d.txt\""},
      {app_page, "plugin:path|basename", R"({"path":"/a/b/c.tar.gz","ext":".gz"})", true, "\"c.tar\""},
      {app_page, "plugin:path|dirname", R"({"path":"/a/b/c"})", true, "\"/a/b\""},
      {app_page, "plugin:path|extname", R"({"path":"/a/b/c.mp4"})", true, "\"mp4\""},
      {app_page, "plugin:path|is_absolute", R"({"path":"a/b"})", true, "false"},
      {app_page, "plugin:path|normalize", R"({"path":"/a/./b/../c"})", true, "\"/a/c\""},
      {app_page, "plugin:path|resolve_directory", R"({"directory":"nowhere"})", false, "unknown directory nowhere"},
      {app_page, "plugin:resources|close", R"({"rid":3})", true, "null"},
      {app_page, "plugin:event|listen", R"({"event":"rendering-progress","handler":4})", true, "4"},
      {"https://evil.example/", "plugin:event|listen", R"({"event":"rendering-progress","handler":5})", false,
       "Command plugin:event|listen not allowed by ACL"},
      {app_page, "plugin:event|emit", R"({"event":"ping","payload":{"b":1,"a":2}})", true, "null"},
      {app_page, "echo_command_for_test", R"({"word":"hi"})", true, "\"hi\""},
      {app_page, "no_such_command", "{}", false, "Command no_such_command not found"},
      {"https://evil.example/", "echo_command_for_test", R"({"word":"hi"})", false,
       "Command echo_command_for_test not allowed by ACL"},
      {"", "echo_command_for_test", R"({"word":"hi"})", false, "Command echo_command_for_test not allowed by ACL"},
  };
  // A single router for all cases also checks that an earlier refusal leaves no state that changes
  // a later answer.
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " " + c.key + " " + c.payload);
    const auto [ok, answer] = f.call(c.key, c.payload, c.page);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer, c.answer);
  }
  // Only successful opens and the allowed listen reach the host, in call order; refused opens and
  // the evil origin's listen leave no line, and the "with" key does not change the target that is
  // opened.
  EXPECT_EQ(f.host.log, (std::vector<std::string>{"open https://example.com", "open mailto:someone@example.com",
                                                  "open tel:한국", "listen rendering-progress 4"}));
  // The emitted payload {"b":1,"a":2} arrives with its keys sorted, as {"a":2,"b":1}.
  EXPECT_EQ(f.events.sent, std::vector<std::string>{R"(ping {"a":2,"b":1})"});
}

// A real child process: the answer carries exit code 3 and the captured stdout, with the keys in
// sorted order.
TEST(PageCalls, ExecuteRunsPythonAndAnswersItsOutput) {
  Fixture f;
  const auto [ok, answer] = f.call("plugin:shell|execute",
                                   R"j({"program":"pythonw","args":["-c","import sys; print('out'); sys.exit(3)"]})j");
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, R"({"code":3,"signal":null,"stderr":"","stdout":"out\n"})");
}

TEST(PageCalls, SpawnStreamsASidecarsOutputToThePagesChannel) {
  // The process id in the name keeps concurrent test runs from sharing one sidecar directory.
  const fs::path dir = fs::temp_directory_path() / ("corvane-sidecars-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream script(dir / "ffmpeg");
    script << "#!/bin/sh\necho \"one $1\"\necho two >&2\nexit 0\n";
  }
  // owner_all gives the owner read, write and execute permission, which the shell script needs in
  // order to run.
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  proc::set_sidecar_dir(dir);
  Fixture f;
  const auto [ok, answer] = f.call(
      "plugin:shell|spawn", R"({"program":"binaries/ffmpeg","args":["x"],"options":{"sidecar":true},"onEvent":9})");
  ASSERT_TRUE(ok) << answer;
  // The spawn answers with the child's process id, which must be positive.
  EXPECT_GT(std::stoi(answer), 0);
  std::unique_lock lock(f.host.mutex);
  // The predicate runs under the host mutex and waits for the "Terminated" message, which is
  // expected to come after both output lines.
  ASSERT_TRUE(f.host.changed.wait_for(lock, std::chrono::seconds(60), [&] {
    return !f.host.channel_messages.empty() && f.host.channel_messages.back().find("Terminated") != std::string::npos;
  }));
  // Copies the messages so the checks below run without holding the mutex the host thread still
  // uses.
  std::vector<std::string> messages = f.host.channel_messages;
  lock.unlock();
  // The two streams are read apart, so only the termination's place is fixed.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), R"(7/9 {"event":"Terminated","payload":{"code":0,"signal":null}})");
  // Sorting everything except the last message gives a fixed order: "Stderr" sorts before "Stdout"
  // because 'e' comes before 'o'.
  std::sort(messages.begin(), messages.end() - 1);
  EXPECT_EQ(messages[0], R"(7/9 {"event":"Stderr","payload":"two"})");
  EXPECT_EQ(messages[1], R"(7/9 {"event":"Stdout","payload":"one x"})");
  // Clears the sidecar directory setting so later tests resolve sidecars as before.
  proc::set_sidecar_dir(std::nullopt);
  fs::remove_all(dir);
}

TEST(OpenRule, AcceptsMailTelephoneAndWebLinksOnly) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://example.com", true},
      {"http://a.b", true},
      {"https://ab", true},
      {"mailto:x@y", true},
      {"tel:+1", false},
      {"tel:12", true},
      {"https://é.example", true},
      {"https:// x", false},
      {"https://-x", false},
      {"https://a\nb", false},
      {"ftp://x.y", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"", false},
      {"https://_x", true},
      {"https://中文", true},
      {"https://\xe3\x80\x80x", false},
  };
  for (const auto& [target, allowed] : cases) {
    SCOPED_TRACE(target);
    // Each target is checked on its own; SCOPED_TRACE names the failing one in the test output.
    EXPECT_EQ(open_target_allowed(target), allowed);
  }
}

}  // namespace
}  // namespace corvane::shell
