// The extension bridge's shared state and the records that cross its borders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/task_table.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"

namespace corvane::bridge {

inline constexpr std::uint16_t FLOW_BRIDGE_PORT = 17873;

// The page learns the bridge settings from this record; its JSON keeps declaration order
// ({"port":…,"token":…,"outputDir":…}).
struct FlowBridgeConfig {
  std::uint16_t port = FLOW_BRIDGE_PORT;
  std::string token;
  std::optional<std::string> output_dir;  // as stored, not trimmed again

  static constexpr auto fields =
      std::tuple{json::field("port", &FlowBridgeConfig::port), json::field("token", &FlowBridgeConfig::token),
                 json::field("outputDir", &FlowBridgeConfig::output_dir)};
};

// Body of POST /tasks.
struct CreateFlowBridgeTask {
  std::string job_id;
  std::optional<std::string> project_title;
  std::int64_t scene_id = 0;
  std::string prompt;
  std::string aspect_ratio;
  json::StringList reference_image_urls;  // a body may list millions of entries: one buffer, not a string each
  std::int64_t priority = 0;

  using C = CreateFlowBridgeTask;
  static constexpr std::string_view record_name = "CreateFlowBridgeTask";
  static constexpr auto fields = std::tuple{
      json::field("job_id", "jobId", &C::job_id),
      json::field("project_title", "projectTitle", &C::project_title),
      json::field("scene_id", "sceneId", &C::scene_id),
      json::field("prompt", &C::prompt),
      json::defaulted("aspect_ratio", "aspectRatio", &C::aspect_ratio),
      json::defaulted("reference_image_urls", "referenceImageUrls", &C::reference_image_urls),
      json::defaulted("priority", {}, &C::priority),
  };
};

// Body of POST /tasks/cancel-job and POST /tasks/clear-pending.
struct ClearPendingFlowBridgeTasks {
  std::string job_id;

  static constexpr std::string_view record_name = "ClearPendingFlowBridgeTasks";
  static constexpr auto fields = std::tuple{json::field("job_id", "jobId", &ClearPendingFlowBridgeTasks::job_id)};
};

// One per process. Every read and write happens under `mutex`, in short sections that never wait
// for the network or the disk; no other state's lock is taken while it is held.
struct FlowBridgeState {
  std::mutex mutex;
  FlowBridgeConfig config;
  FlowTaskTable tasks;
  std::unordered_map<std::string, std::filesystem::path> reference_files;
};

// The state's lock. The lines logged while it is held are written once it is released, so no log write
// ever happens inside a locked section.
class FlowBridgeLock {
 public:
  explicit FlowBridgeLock(FlowBridgeState& state) : lock_(state.mutex) {}

 private:
  DeferredLogLines held_;  // declared first: ends after the lock is released
  std::unique_lock<std::mutex> lock_;
};

using SharedFlowBridgeState = std::shared_ptr<FlowBridgeState>;

}  // namespace corvane::bridge
