#include "bridge/routes.hpp"

#include <mutex>

#include "bridge/handlers.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace corvane::bridge {
namespace {

constexpr std::string_view reference_prefix = "/reference-files/";
constexpr std::string_view files_prefix = "/files/";
constexpr std::string_view tasks_prefix = "/tasks/";

FlowBridgeAnswer json_answer(std::string_view status, const Json& value) {
  return FlowBridgeAnswer{write_json_response(status, value), nullptr, 0};
}

FlowBridgeAnswer error_answer(std::string_view status, std::string_view message) {
  return json_answer(status, Json{{"error", message}});
}

bool passes_character_rule(std::string_view name) { return file_names::sanitize_ascii_file_name(name) == name; }

// Answers the 401 itself (under the lock, as the log line must match the token it compared with);
// nullopt when the request may go on.
std::optional<FlowBridgeAnswer> check_token(const FlowBridgeRequest& request, std::string_view path,
                                            FlowBridgeState& state) {
  std::string_view presented = presented_flow_bridge_token(request);
  std::lock_guard lock(state.mutex);
  if (flow_bridge_token_matches(presented, state.config.token)) return std::nullopt;
  logf("[FlowBridge] invalid token for {} {} (got_len={}, expected_len={})", request.method, path,
       presented.size(), state.config.token.size());
  return error_answer(STATUS_UNAUTHORIZED, "Invalid Flow bridge token");
}

}  // namespace

std::string_view flow_bridge_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view flow_bridge_query(std::string_view target) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view rest = target.substr(mark + 1);
  return rest.substr(0, rest.find('?'));
}

std::string_view presented_flow_bridge_token(const FlowBridgeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (text::ascii_iequals(name, "X-Flow-Bridge-Token")) return value;
  }
  return {};
}

bool flow_bridge_token_matches(std::string_view presented, std::string_view expected) {
  if (expected.empty()) return false;
  // Every byte of the expected token is visited whatever the presented one holds, so the time taken
  // does not reveal how long a guessed prefix was right.
  unsigned difference = presented.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char got = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= got ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

bool flow_bridge_answer_is_immediate(const FlowBridgeRequest& request) {
  return request.method == "OPTIONS" || (request.method == "GET" && flow_bridge_path(request.target) == "/health");
}

FlowBridgeAnswer route_flow_bridge_request(FlowBridgeRequest request, FlowBridgeState& state) {
  if (request.method == "OPTIONS") return FlowBridgeAnswer{std::string(write_preflight_response()), nullptr, 0};

  const std::string_view path = flow_bridge_path(request.target);
  const std::string_view query = flow_bridge_query(request.target);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (get) {
    if (path == "/health") return json_answer(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}});
    if (path.starts_with(reference_prefix)) {
      std::string_view key = path.substr(reference_prefix.size());
      if (!passes_character_rule(key)) return error_answer(STATUS_BAD_REQUEST, "Invalid reference file key");
      return handle_reference_file(key, state);
    }
    if (path.starts_with(files_prefix)) {
      std::string_view name = path.substr(files_prefix.size());
      if (!passes_character_rule(name)) return error_answer(STATUS_BAD_REQUEST, "Invalid file name");
      return handle_output_file(name, state);
    }
  }

  if (auto refused = check_token(request, path, state)) return std::move(*refused);

  if (get) {
    if (path == "/tasks/next-batch") return handle_next_batch(query, state);
    if (path == "/tasks/next") return handle_next_task(state);
  }
  if (post) {
    if (path == "/tasks") return handle_create_task(request, state);
    if (path == "/input/type") return handle_input_type(request);
    if (path == "/input/click") return handle_input_click(request);
    if (path == "/input/hotkey") return handle_input_hotkey(request);
    if (path == "/tasks/cancel-job") return handle_cancel_job(request, state);
    if (path == "/tasks/clear-pending") return handle_clear_pending(request, state);
  }
  if (path.starts_with(tasks_prefix)) {
    std::string_view rest = path.substr(tasks_prefix.size());
    std::size_t slash = rest.find('/');
    std::string_view id = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      if (get) return handle_get_task(id, state);
    } else if (post) {
      std::string_view after = rest.substr(slash + 1);
      std::string_view action = after.substr(0, after.find('/'));
      if (action == "complete") return handle_complete_task(id, request, state);
      if (action == "fail") return handle_fail_task(id, request, state);
    }
  }
  return error_answer(STATUS_NOT_FOUND, "Not found");
}

}  // namespace corvane::bridge
