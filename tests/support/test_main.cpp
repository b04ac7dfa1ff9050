#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  // The program ignores SIGPIPE; tests that write to dead children or closed sockets must see the same.
  std::signal(SIGPIPE, SIG_IGN);
  // python3 is the interpreter the build found, not a launcher that looks for one on every start: fakes
  // and test servers start in a fraction of a second, also on a busy machine.
  const char* path = std::getenv("PATH");
  const std::string python_first = std::string(CORVANE_TEST_PYTHON_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  setenv("PATH", python_first.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
