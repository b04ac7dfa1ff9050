#include "bridge/records.hpp"

#include <utility>

#include "core/fields.hpp"
#include "core/text.hpp"

namespace corvane::bridge {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json flow_task_to_json(const FlowBridgeTask& task) {
  Json out = Json::object();
  out["id"] = task.id;
  out["job_id"] = task.job_id;
  out["project_title"] = optional_text(task.project_title);
  out["scene_id"] = task.scene_id;
  out["prompt"] = task.prompt;
  out["aspect_ratio"] = task.aspect_ratio;
  out["reference_image_urls"] = task.reference_image_urls;
  out["reference_image_paths"] = task.reference_image_paths;
  out["status"] = task.status;
  out["result_url"] = optional_text(task.result_url);
  out["result_data_url"] = optional_text(task.result_data_url);
  out["error"] = optional_text(task.error);
  out["created_at"] = task.created_at;
  out["claimed_at"] = task.claimed_at ? Json(*task.claimed_at) : Json(nullptr);
  out["priority"] = task.priority;
  return out;
}

OrderedJson flow_config_to_json(const FlowBridgeConfig& config) { return json::to_ordered_json(config); }

Result<CreateFlowBridgeTask> read_create_flow_bridge_task(std::string_view body) {
  return json::read_text<CreateFlowBridgeTask>(body);
}

Result<ClearPendingFlowBridgeTasks> read_clear_pending_flow_bridge_tasks(std::string_view body) {
  return json::read_text<ClearPendingFlowBridgeTasks>(body);
}

Json read_json_value_body(std::string_view body) {
  auto value = json::parse_checked(body);
  return value ? std::move(*value) : Json::object();
}

std::optional<std::string> optional_utf8_str(const std::optional<std::filesystem::path>& piece) {
  if (!piece) return std::nullopt;
  std::string text = piece->string();
  if (!text::utf8_valid(text)) return std::nullopt;
  return text;
}

std::optional<std::string> to_owned_optional(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string> trim_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

std::optional<std::string> non_empty_optional(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace corvane::bridge
