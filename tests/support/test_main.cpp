#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // The program ignores SIGPIPE; tests that write to dead children or closed sockets must see the same.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
