// The route handlers the router dispatches to (contract in bridge/routes.hpp). Their bodies live with
// the task queue (queue.cpp), result images (images.cpp), reference images and file routes
// (references.cpp) and input injection (input.cpp).
#pragma once

#include <string_view>

#include "bridge/http.hpp"
#include "bridge/state.hpp"

namespace corvane::bridge {

// POST /tasks
FlowBridgeAnswer handle_create_task(const FlowBridgeRequest& request, FlowBridgeState& state);
// GET /tasks/next (query ignored)
FlowBridgeAnswer handle_next_task(FlowBridgeState& state);
// GET /tasks/next-batch; `query` as cut by flow_bridge_query
FlowBridgeAnswer handle_next_batch(std::string_view query, FlowBridgeState& state);
// GET /tasks/{id}; `id` may be empty
FlowBridgeAnswer handle_get_task(std::string_view id, FlowBridgeState& state);
// POST /tasks/cancel-job and POST /tasks/clear-pending
FlowBridgeAnswer handle_cancel_job(const FlowBridgeRequest& request, FlowBridgeState& state);
FlowBridgeAnswer handle_clear_pending(const FlowBridgeRequest& request, FlowBridgeState& state);

// POST /tasks/{id}/complete[/…] and POST /tasks/{id}/fail[/…]. The complete route takes the body over, so
// that a result of tens of megabytes is held once.
FlowBridgeAnswer handle_complete_task(std::string_view id, std::string body, FlowBridgeState& state);
FlowBridgeAnswer handle_fail_task(std::string_view id, const FlowBridgeRequest& request, FlowBridgeState& state);

// GET /reference-files/{key} and GET /files/{name}, public. The router has already answered 400 when
// the key or name is not equal to its sanitised form; an empty or dots-only one still arrives here.
// Every answer of theirs carries `cors` (routes.hpp, public_file_cors).
FlowBridgeAnswer handle_reference_file(std::string_view key, FlowBridgeState& state, const CorsGrant& cors);
FlowBridgeAnswer handle_output_file(std::string_view name, FlowBridgeState& state, const CorsGrant& cors);

// POST /input/click, /input/type, /input/hotkey
FlowBridgeAnswer handle_input_click(const FlowBridgeRequest& request);
FlowBridgeAnswer handle_input_type(const FlowBridgeRequest& request);
FlowBridgeAnswer handle_input_hotkey(const FlowBridgeRequest& request);

}  // namespace corvane::bridge
