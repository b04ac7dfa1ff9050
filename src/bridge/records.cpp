#include "bridge/records.hpp"

#include <utility>

#include "core/record.hpp"
#include "core/text.hpp"

namespace corvane::bridge {
namespace {

using json::FieldType;
using json::Presence;

const json::RecordSpec create_task_spec{
    "CreateFlowBridgeTask",
    {
        {"job_id", "jobId", FieldType::string, Presence::required},
        {"project_title", "projectTitle", FieldType::string, Presence::optional},
        {"scene_id", "sceneId", FieldType::i64, Presence::required},
        {"prompt", {}, FieldType::string, Presence::required},
        {"aspect_ratio", "aspectRatio", FieldType::string, Presence::defaulted},
        {"reference_image_urls", "referenceImageUrls", FieldType::string_seq, Presence::defaulted},
        {"priority", {}, FieldType::i64, Presence::defaulted},
    },
};

const json::RecordSpec clear_pending_spec{
    "ClearPendingFlowBridgeTasks",
    {
        {"job_id", "jobId", FieldType::string, Presence::required},
    },
};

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

OrderedJson flow_config_to_json(const FlowBridgeConfig& config) {
  OrderedJson out = OrderedJson::object();
  out["port"] = config.port;
  out["token"] = config.token;
  out["outputDir"] = config.output_dir ? OrderedJson(*config.output_dir) : OrderedJson(nullptr);
  return out;
}

Result<CreateFlowBridgeTask> read_create_flow_bridge_task(std::string_view body) {
  auto record = json::read_record_text(create_task_spec, body);
  if (!record) return std::move(record).error();
  CreateFlowBridgeTask out;
  out.job_id = record->str("job_id").value_or("");
  out.project_title = record->str("project_title");
  out.scene_id = record->i64("scene_id").value_or(0);
  out.prompt = record->str("prompt").value_or("");
  out.aspect_ratio = record->str("aspect_ratio").value_or("");
  out.reference_image_urls = record->strings("reference_image_urls").value_or(std::vector<std::string>{});
  out.priority = record->i64("priority").value_or(0);
  return out;
}

Result<ClearPendingFlowBridgeTasks> read_clear_pending_flow_bridge_tasks(std::string_view body) {
  auto record = json::read_record_text(clear_pending_spec, body);
  if (!record) return std::move(record).error();
  return ClearPendingFlowBridgeTasks{record->str("job_id").value_or("")};
}

Json read_json_value_body(std::string_view body) {
  auto value = json::parse(body);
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
