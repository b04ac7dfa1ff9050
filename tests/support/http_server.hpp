// The loopback HTTP server of tests/fakes/http_server.py (python3, standard library only), started for
// one test and stopped by pid.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/piped_child.hpp"

namespace corvane::test_support {

class LoopbackHttpServer {
 public:
  // The server prints its port first.
  LoopbackHttpServer() : child_({"python3", std::string(CORVANE_TEST_FAKES_DIR) + "/http_server.py"}) {
    port_ = std::atoi(child_.line(std::chrono::seconds(60)).value_or("0").c_str());
  }
  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  PipedChild child_;
  int port_ = 0;
};

}  // namespace corvane::test_support
