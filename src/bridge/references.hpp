// Reference images of new Flow tasks: downloaded into the task's folder, registered under a key and served
// back by the bridge; and the public file routes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/state.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

inline constexpr std::string_view FLOW_REFERENCE_USER_AGENT = "Corvane Flow Bridge";

// What one download may take. Only http and https are spoken, redirects included, and TLS is always
// verified.
struct ReferenceDownloadLimits {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{120'000};
  std::size_t max_bytes = 26'214'400;
  long max_redirects = 5;
};

struct ReferenceImages {
  std::vector<std::string> urls;   // the bridge's own URLs, in the order sent
  std::vector<std::string> paths;  // the saved files
};

// The reference step of task creation: the state's lock is taken only to copy the settings and, after
// every download, to register the keys; the first error ends the step and registers nothing.
Result<ReferenceImages> save_reference_images(FlowBridgeState& state, std::string_view task_id,
                                              std::string_view job_id, const std::optional<std::string>& project_title,
                                              const std::vector<std::string>& urls,
                                              const ReferenceDownloadLimits& limits = {});

// "png", "webp", "gif" or "jpg".
std::string image_extension_for_content_type(std::string_view content_type);

// The standard reason phrase of an HTTP status, "<unknown status code>" when it has none.
std::string_view http_reason_phrase(long status);

}  // namespace corvane::bridge
