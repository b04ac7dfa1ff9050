// The page scripts as they are compiled in: the build put the wire's facts in place of every placeholder.
#include "shell/page_wire.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

std::string embedded(const char* script) {
  std::ifstream in(fs::path(CORVANE_TEST_BINARY_DIR) / "generated" / script, std::ios::binary);
  EXPECT_TRUE(in) << script;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageWire, EmbeddedScriptsKeepNoPlaceholder) {
  const std::regex placeholder("@[A-Z_]+@");
  for (const char* script : {"config/page_api.js.inc", "config/page_shell.js.inc", "window/page_agent.js.inc"}) {
    SCOPED_TRACE(script);
    std::smatch found;
    const std::string body = embedded(script);
    EXPECT_FALSE(std::regex_search(body, found, placeholder)) << found.str();
  }
}

// The page side refuses what the native side would, with the same words: each bound and refusal the
// scripts hold is the header's.
TEST(PageWire, TheScriptsBoundsAndRefusalsAreTheNativeSides) {
  const std::string api = embedded("config/page_api.js.inc");
  const std::string agent = embedded("window/page_agent.js.inc");
  const std::vector<std::tuple<const std::string*, std::string, std::string>> bounds{
      {&api, "MAX_PAYLOAD = ([0-9]+);", std::to_string(wire::CALL_MAX)},
      {&agent, "MAX_HEAD = ([0-9]+);", std::to_string(wire::HEAD_MAX)},
      {&agent, "MAX_CALL_TEXT = ([0-9]+) \\+ MAX_HEAD;", std::to_string(wire::CALL_MAX)},
      {&agent, "MAX_IN_FLIGHT = ([0-9]+);", std::to_string(wire::CALLS_IN_FLIGHT_MAX)},
  };
  for (const auto& [script, pattern, value] : bounds) {
    SCOPED_TRACE(pattern);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(*script, found, std::regex(pattern)));
    EXPECT_EQ(found[1].str(), value);
  }
  // Each script gives the header's reasons, and no other words for them.
  const std::vector<std::pair<const std::string*, std::string_view>> reasons{
      {&api, wire::CALL_TOO_LARGE},
      {&agent, wire::CALL_TOO_LARGE},
      {&agent, wire::CALLS_IN_FLIGHT_TOO_LARGE},
  };
  for (const auto& [script, reason] : reasons) EXPECT_NE(script->find(reason), std::string::npos) << reason;
  const std::regex refusal("(the call is larger than|the page's calls in flight)[^'\"]*");
  for (const std::string* script : {&api, &agent}) {
    for (std::sregex_iterator it(script->begin(), script->end(), refusal), end; it != end; ++it) {
      const std::string text = it->str();
      EXPECT_TRUE(text == wire::CALL_TOO_LARGE || text == wire::CALLS_IN_FLIGHT_TOO_LARGE) << text;
    }
  }
}

}  // namespace
}  // namespace corvane::shell
