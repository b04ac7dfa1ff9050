// Stand-ins that answer 404 until the task queue, result and reference images, file routes and input
// injection land; each of those files removes its stand-ins from here.
#include "bridge/handlers.hpp"

namespace corvane::bridge {
namespace {
FlowBridgeAnswer not_found() {
  return FlowBridgeAnswer{write_json_response(STATUS_NOT_FOUND, Json{{"error", "Not found"}}), nullptr, 0};
}
}  // namespace

FlowBridgeAnswer handle_create_task(const FlowBridgeRequest&, FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_next_task(FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_next_batch(std::string_view, FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_get_task(std::string_view, FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_cancel_job(const FlowBridgeRequest&, FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_clear_pending(const FlowBridgeRequest&, FlowBridgeState&) { return not_found(); }

FlowBridgeAnswer handle_complete_task(std::string_view, const FlowBridgeRequest&, FlowBridgeState&) {
  return not_found();
}
FlowBridgeAnswer handle_fail_task(std::string_view, const FlowBridgeRequest&, FlowBridgeState&) {
  return not_found();
}

FlowBridgeAnswer handle_reference_file(std::string_view, FlowBridgeState&) { return not_found(); }
FlowBridgeAnswer handle_output_file(std::string_view, FlowBridgeState&) { return not_found(); }

}  // namespace corvane::bridge
