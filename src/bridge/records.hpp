// JSON forms of the bridge records, the readers of the two named request bodies and the small
// helpers over optional text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

// The fifteen-key object, keys in ascending order (a generic object sorts them).
Json flow_task_to_json(const FlowBridgeTask& task);
// {"port":…,"token":…,"outputDir":…|null}, in declaration order.
OrderedJson flow_config_to_json(const FlowBridgeConfig& config);

// Read from the raw body in document order; errors end in " at line {} column {}".
Result<CreateFlowBridgeTask> read_create_flow_bridge_task(std::string_view body);
Result<ClearPendingFlowBridgeTasks> read_clear_pending_flow_bridge_tasks(std::string_view body);

// The JSON-value bodies (complete, fail, input routes): anything that is not one JSON value, the empty
// body and nesting deeper than json::kMaxDepth included, counts as an empty object. The depth is checked
// on the text before anything is built, so a body of millions of "[" costs no memory beyond itself.
Json read_json_value_body(std::string_view body);

// A path component as text when present and valid UTF-8.
std::optional<std::string> optional_utf8_str(const std::optional<std::filesystem::path>& piece);
std::optional<std::string> to_owned_optional(std::optional<std::string_view> text);
// Unicode white space removed at both ends.
std::optional<std::string> trim_optional(const std::optional<std::string>& text);
std::optional<std::string> non_empty_optional(const std::optional<std::string>& text);

}  // namespace corvane::bridge
