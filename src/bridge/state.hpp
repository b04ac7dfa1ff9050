// The extension bridge's shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvane::bridge {

inline constexpr std::uint16_t FLOW_BRIDGE_PORT = 17873;

struct FlowBridgeConfig {
  std::uint16_t port = FLOW_BRIDGE_PORT;
  std::string token;
  std::optional<std::string> output_dir;
};

struct FlowBridgeTask;  // defined with the task queue

struct FlowBridgeState {
  std::mutex mutex;
  FlowBridgeConfig config;
  std::unordered_map<std::string, std::shared_ptr<FlowBridgeTask>> tasks;
  std::unordered_map<std::string, std::filesystem::path> reference_files;
};

using SharedFlowBridgeState = std::shared_ptr<FlowBridgeState>;

}  // namespace corvane::bridge
