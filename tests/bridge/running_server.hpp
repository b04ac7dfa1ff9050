// The bridge listener on 127.0.0.1 at a free port, serving on a thread of its own until destroyed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "bridge/server.hpp"

namespace corvane::bridge::test_support {

class RunningServer {
 public:
  ~RunningServer() { stop(); }

  std::uint16_t start(SharedFlowBridgeState state, FlowBridgeServerOptions options = {}) {
    options.port = 0;
    auto bound = FlowBridgeServer::bind(std::move(state), options);
    EXPECT_TRUE(bound.has_value());
    if (!bound) return 0;
    server_ = std::move(*bound);
    runner_ = std::thread([this] { server_->run(); });
    return server_->port();
  }
  void stop() {
    if (!server_) return;
    server_->stop();
    runner_.join();
    server_.reset();
  }

 private:
  std::unique_ptr<FlowBridgeServer> server_;
  std::thread runner_;
};

}  // namespace corvane::bridge::test_support
