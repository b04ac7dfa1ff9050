// The bridge router: CORS preflight, then one table of {method, path} -> handler (routes.cpp) whose
// public routes are tried before the token check, and 404 for the rest.
//
// Handler contract (bridge/handlers.hpp): each handler gets what the router already cut out of the
// request (id, key, name, query) plus the request and the state, and returns the whole answer. The
// token has been checked (where the route needs it) and no lock is held on entry: a handler takes
// FlowBridgeState::mutex itself for short sections and never across downloads or input injection.
// Handlers run on a worker thread, never on the socket's I/O thread, so they may block.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "bridge/http.hpp"
#include "bridge/state.hpp"

namespace corvane::bridge {

// What the extension's reference (docs/bridge.md) says of a route, written beside the route in the
// router's table so that the two cannot part. Fixed refusal texts are the constants of answers.hpp.
struct FlowBridgeOutcome {
  std::string_view status;  // one of the STATUS_* texts
  std::string_view error;   // the fixed text of an {"error": text} answer; empty for any other answer
  std::string_view when;    // when it is given and, for other answers, what it holds (Markdown)
};

struct FlowBridgeRouteInfo {
  std::string_view method;
  // Literal text with at most one variable piece: "{}" one segment, "{*}" the rest of the path; a
  // trailing "/**" also takes nothing, or a "/" and anything, after the text before it.
  std::string_view pattern;
  std::string_view param;  // the variable piece's name in the reference ("id"); empty without one
  bool needs_token = true;
  std::string_view about;    // what the route does (Markdown)
  std::string_view request;  // what it reads from the query or body (Markdown); empty when nothing
  std::span<const FlowBridgeOutcome> outcomes;
};

// The router's table, in the order the routes are tried.
std::vector<FlowBridgeRouteInfo> flow_bridge_routes();

// The browser-extension origins ("{scheme}{id}", the id of ASCII letters, digits and "-") that may read
// the public file routes, beside the web application's own.
inline constexpr std::string_view FLOW_BRIDGE_EXTENSION_SCHEMES[] = {"chrome-extension://", "moz-extension://"};

// Never fails: every request gets exactly one answer.
FlowBridgeAnswer route_flow_bridge_request(FlowBridgeRequest request, FlowBridgeState& state);

// True for the answers that neither lock the state nor touch files (the preflight and /health), so
// the connection may answer them without leaving its I/O thread.
bool flow_bridge_answer_is_immediate(const FlowBridgeRequest& request);

// Whether the answer to a request with this head can depend on its body: false for OPTIONS and the open
// routes. A body nobody reads need not be kept.
bool flow_bridge_route_reads_body(const FlowBridgeRequest& head);

// The refusal line of the token check is the one line anybody on the machine can make the bridge write:
// `burst` lines are written at once, then `per_second`; how many were left out is written before the next
// one. Defaults 20 and 1; tests change them.
void set_invalid_token_line_rate(double burst, double per_second);

// Path = target before its first "?"; query = after it, up to the next "?".
std::string_view flow_bridge_path(std::string_view target);
std::string_view flow_bridge_query(std::string_view target);

// The first X-Flow-Bridge-Token header (name in any ASCII case), "" when absent.
std::string_view presented_flow_bridge_token(const FlowBridgeRequest& request);
// Equal length and bytes, compared in time independent of where they differ. An empty expected
// token admits nothing.
bool flow_bridge_token_matches(std::string_view presented, std::string_view expected);

// The public file routes need no token, so the browser's same-origin rule is what keeps a website from
// reading the user's images: only the web application's origins (as built, config::web_app_origins) and
// browser-extension pages ("chrome-extension://…", "moz-extension://…") may read them.
bool may_read_public_files(std::string_view origin);
// The grant of a file route's answer: the first Origin header echoed when it may read, else none.
CorsGrant public_file_cors(const FlowBridgeRequest& request);

}  // namespace corvane::bridge
