// Reference images of new Flow tasks: downloaded into the task's folder, registered under a key and served
// back by the bridge; and the public file routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/state.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace corvane::bridge {

inline constexpr std::string_view FLOW_REFERENCE_USER_AGENT = "Corvane Flow Bridge";

// The client of the reference downloads: this user agent, 15 s to connect, 120 s in all, 25 MiB and five
// redirects at most.
net::HttpOptions reference_download_options();

struct ReferenceImages {
  std::vector<std::string> urls;   // the bridge's own URLs, in the order sent
  std::vector<std::string> paths;  // the saved files
};

// The reference step of task creation: the state's lock is taken only to copy the settings and, after
// every download, to register the keys; the first error ends the step and registers nothing.
Result<ReferenceImages> save_reference_images(FlowBridgeState& state, std::string_view task_id, std::string_view job_id,
                                              const std::optional<std::string>& project_title,
                                              const json::StringList& urls,
                                              const net::HttpOptions& options = reference_download_options());

// "png", "webp", "gif" or "jpg".
std::string image_extension_for_content_type(std::string_view content_type);

}  // namespace corvane::bridge
