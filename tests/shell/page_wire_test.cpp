// The page scripts as they are compiled in: the build put the wire's codes in place of every placeholder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

TEST(PageWire, EmbeddedScriptsKeepNoPlaceholder) {
  const fs::path generated = fs::path(CORVANE_TEST_BINARY_DIR) / "generated";
  const std::regex placeholder("@[A-Z_]+@");
  for (const char* script : {"config/page_api.js.inc", "config/page_shell.js.inc", "window/page_agent.js.inc"}) {
    SCOPED_TRACE(script);
    std::ifstream in(generated / script, std::ios::binary);
    ASSERT_TRUE(in);
    std::ostringstream text;
    text << in.rdbuf();
    std::smatch found;
    const std::string body = text.str();
    EXPECT_FALSE(std::regex_search(body, found, placeholder)) << found.str();
  }
}

}  // namespace
}  // namespace corvane::shell
