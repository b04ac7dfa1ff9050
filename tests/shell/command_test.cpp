// The command form: what a body's signature takes from the shell and how its return type is answered.
#include "shell/command.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.hpp"
#include "support/generic_node.hpp"

namespace corvane::shell {
namespace {

struct CounterState {
  int calls = 0;
};

class NullEvents final : public EventSink {
 public:
  std::optional<std::string> emit(std::string_view name, std::string payload) override {
    sent.push_back(std::string(name) + " " + payload);
    return std::nullopt;
  }
  std::vector<std::string> sent;
};

struct WordArgs {
  std::string word;
  std::optional<std::int32_t> times;
  static constexpr auto keys = std::tuple{key("word", &WordArgs::word), key("times", &WordArgs::times)};
};

struct Answer {
  std::string zeta;
  std::optional<double> alpha;
  static constexpr auto fields = std::tuple{json::field("zeta", &Answer::zeta), json::field("alpha", &Answer::alpha)};
};

// Takes everything the shell supplies, in an order of its own.
Result<std::string> everything(CounterState& state, const WordArgs& args, EventSink& events, const AppHandle& app,
                               platform::Dialogs& dialogs) {
  ++state.calls;
  (void)events.emit("seen", "1");
  const bool same = &dialogs == app.dialogs && app.states->get<CounterState>().calls == state.calls;
  return args.word + (same ? " same" : " other") + " " + std::to_string(args.times.value_or(1));
}

Status status_ok() { return {}; }
Status status_failed() { return fail("no luck"); }
Result<std::optional<std::string>> none() { return std::optional<std::string>(); }
std::optional<std::string> plain_text() { return std::string("p"); }
Result<double> whole_number() { return 3.0; }
Result<std::uint32_t> count() { return 7u; }
Result<bool> yes() { return true; }
Result<Json> generic() { return Json{{"b", 1}, {"a", 2}}; }
Result<Answer> record() { return Answer{"z", std::nullopt}; }
Result<Answer> record_failed() { return fail("record failed"); }
Result<json::Node> read_value() { return json::parse_node(R"({"b":1,"a":[0.5,"\u00e9"],"b":2})"); }

// A value read from outside whose text is past what goes to the page whole.
const std::string& long_text() {
  static const std::string text = [] {
    std::string out = R"({"z":1,"list":[)";
    for (int i = 0; i < 20000; ++i)
      out += (i > 0 ? "," : "") + std::string(R"({"id":"\u00e9)") + std::to_string(i) + R"(","n":1.5})";
    return out + R"(],"a":")" + std::string(300000, 'x') + R"("})";
  }();
  return text;
}
Result<json::Node> long_value() { return json::parse_node(long_text()); }

struct Outcome {
  bool ok;
  std::string text;
};

Outcome run(const CommandEntry& entry, AppHandle& app, const std::string& payload, bool bytes = false) {
  CommandPayload p;
  p.bytes = bytes;
  if (!bytes) p.value = test_support::generic_node(json::parse(payload).value_or(Json()));
  Reply reply = run_command(entry, app, p);
  return reply ? Outcome{true, reply->text} : Outcome{false, reply.error().message};
}

TEST(Command, TheShellSuppliesWhatTheBodyTakes) {
  StateRegistry states;
  states.manage(std::make_shared<CounterState>());
  NullEvents events;
  AppHandle app;
  app.states = &states;
  app.events = &events;

  const CommandEntry entry = command<&everything>("everything_for_test");
  EXPECT_TRUE(entry.reads_payload);
  const Outcome out = run(entry, app, R"({"word":"w","times":3,"app":1,"state":2})");
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"("w same 3")");
  EXPECT_EQ(states.get<CounterState>().calls, 1);
  EXPECT_EQ(events.sent, std::vector<std::string>{"seen 1"});

  // The payload is read before anything runs: a bad key leaves the state untouched.
  EXPECT_EQ(run(entry, app, R"({"word":"w","times":1.5})").text,
            "invalid args `times` for command `everything_for_test`: invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(states.get<CounterState>().calls, 1);
}

TEST(Command, TheReturnTypePicksTheAnswer) {
  struct Case {
    CommandEntry entry;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases{
      {command<&status_ok>("a"), true, "null"},
      {command<&status_failed>("a"), false, "no luck"},
      {command<&none>("a"), true, "null"},
      {command<&plain_text>("a"), true, R"("p")"},
      {command<&whole_number>("a"), true, "3.0"},
      {command<&count>("a"), true, "7"},
      {command<&yes>("a"), true, "true"},
      {command<&generic>("a"), true, R"({"a":2,"b":1})"},
      {command<&read_value>("a"), true, R"({"a":[0.5,"é"],"b":2})"},
      {command<&record>("a"), true, R"({"zeta":"z","alpha":null})"},
      {command<&record_failed>("a"), false, "record failed"},
  };
  AppHandle app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.entry.reads_payload);
    // A command without page keys never looks at its payload, bytes included.
    const Outcome out = run(c.entry, app, "", true);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.text, c.text);
  }
}

// A long value read from outside is written as the page takes it in, never whole beside its text: the
// answer is a source, whose text is the generic value's.
TEST(Command, ALongValueReadFromOutsideIsWrittenAsItIsTaken) {
  AppHandle app;
  CommandPayload none;
  none.bytes = true;
  Reply reply = run_command(command<&long_value>("a"), app, none);
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_NE(reply->source, nullptr);
  EXPECT_TRUE(reply->text.empty());
  auto text = read_to_end(std::move(*reply));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, json::dump(*json::parse(long_text())));
}

}  // namespace
}  // namespace corvane::shell
