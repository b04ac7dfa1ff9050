#include "bridge/routes.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/handlers.hpp"
#include "config/access.hpp"
#include "config/build_config.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane::bridge {
namespace {

// What the router hands a route: the request, the state, the path's one variable piece (the "{}" or
// "{*}" of the pattern) and the query.
struct RouteCall {
  FlowBridgeRequest& request;  // a route may take the body over
  FlowBridgeState& state;
  std::string_view param;
  std::string_view query;
};

enum class Access { open, token };

// A path pattern is literal text with at most one variable piece: "{}" takes one segment (no "/", maybe
// empty), "{*}" everything up to the end. A pattern ending in "/**" also matches with nothing, or a "/"
// and anything, after the text before it.
struct Route {
  std::string_view method;
  std::string_view pattern;
  Access access;
  FlowBridgeAnswer (*handle)(const RouteCall&);
};

bool passes_character_rule(std::string_view name) { return file_names::sanitize_ascii_file_name(name) == name; }

// The busiest answer, made once.
FlowBridgeAnswer health_answer() {
  static const std::string bytes =
      write_json_response(STATUS_OK, Json{{"service", "corvane-flow-bridge"}, {"success", true}});
  return FlowBridgeAnswer{bytes, nullptr, 0};
}

// In the order they are tried: the open routes come first, so that only they are answered without the
// token; a request no route takes is still checked for the token before its 404.
constexpr Route ROUTES[] = {
    {"GET", "/health", Access::open, [](const RouteCall&) { return health_answer(); }},
    {"GET", "/reference-files/{*}", Access::open,
     [](const RouteCall& c) {
       CorsGrant cors = public_file_cors(c.request);
       if (!passes_character_rule(c.param)) {
         return error_answer(STATUS_BAD_REQUEST, "Invalid reference file key", cors);
       }
       return handle_reference_file(c.param, c.state, cors);
     }},
    {"GET", "/files/{*}", Access::open,
     [](const RouteCall& c) {
       CorsGrant cors = public_file_cors(c.request);
       if (!passes_character_rule(c.param)) return error_answer(STATUS_BAD_REQUEST, "Invalid file name", cors);
       return handle_output_file(c.param, c.state, cors);
     }},
    {"GET", "/tasks/next-batch", Access::token, [](const RouteCall& c) { return handle_next_batch(c.query, c.state); }},
    {"GET", "/tasks/next", Access::token, [](const RouteCall& c) { return handle_next_task(c.state); }},
    {"POST", "/tasks", Access::token, [](const RouteCall& c) { return handle_create_task(c.request, c.state); }},
    {"POST", "/input/type", Access::token, [](const RouteCall& c) { return handle_input_type(c.request); }},
    {"POST", "/input/click", Access::token, [](const RouteCall& c) { return handle_input_click(c.request); }},
    {"POST", "/input/hotkey", Access::token, [](const RouteCall& c) { return handle_input_hotkey(c.request); }},
    {"POST", "/tasks/cancel-job", Access::token,
     [](const RouteCall& c) { return handle_cancel_job(c.request, c.state); }},
    {"POST", "/tasks/clear-pending", Access::token,
     [](const RouteCall& c) { return handle_clear_pending(c.request, c.state); }},
    {"GET", "/tasks/{}", Access::token, [](const RouteCall& c) { return handle_get_task(c.param, c.state); }},
    {"POST", "/tasks/{}/complete/**", Access::token,
     [](const RouteCall& c) { return handle_complete_task(c.param, std::move(c.request.body), c.state); }},
    {"POST", "/tasks/{}/fail/**", Access::token,
     [](const RouteCall& c) { return handle_fail_task(c.param, c.request, c.state); }},
};

// The variable piece when `path` matches `pattern`.
std::optional<std::string_view> match(std::string_view pattern, std::string_view path) {
  bool any_tail = pattern.ends_with("/**");
  if (any_tail) pattern.remove_suffix(3);
  std::string_view param;
  std::size_t open = pattern.find('{');
  if (open != std::string_view::npos) {
    if (!path.starts_with(pattern.substr(0, open))) return std::nullopt;
    path.remove_prefix(open);
    std::size_t close = pattern.find('}', open);
    bool rest = pattern.substr(open, close - open + 1) == "{*}";
    param = rest ? path : path.substr(0, path.find('/'));
    path.remove_prefix(param.size());
    pattern.remove_prefix(close + 1);
  }
  if (!path.starts_with(pattern)) return std::nullopt;
  path.remove_prefix(pattern.size());
  if (path.empty() || (any_tail && path.starts_with('/'))) return param;
  return std::nullopt;
}

class InvalidTokenLines {
 public:
  // Whether to write the line now; `left_out` gets the lines left out since the last one written.
  bool admit(std::uint64_t& left_out) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    credit_ = std::min(burst_, credit_ + std::chrono::duration<double>(now - last_).count() * per_second_);
    last_ = now;
    if (credit_ < 1.0) {
      ++left_out_;
      return false;
    }
    credit_ -= 1.0;
    left_out = left_out_;
    left_out_ = 0;
    return true;
  }

  void set_rate(double burst, double per_second) {
    std::lock_guard lock(mutex_);
    burst_ = burst;
    per_second_ = per_second;
    credit_ = burst;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  double burst_ = 20.0;
  double per_second_ = 1.0;
  double credit_ = burst_;
  Clock::time_point last_ = Clock::now();
  std::uint64_t left_out_ = 0;
};

InvalidTokenLines& invalid_token_lines() {
  static InvalidTokenLines lines;
  return lines;
}

// The 401 answer, or nullopt when the request may go on. Only the comparison runs under the lock; the
// line is written after it.
std::optional<FlowBridgeAnswer> check_token(const FlowBridgeRequest& request, std::string_view path,
                                            FlowBridgeState& state) {
  std::string_view presented = presented_flow_bridge_token(request);
  std::size_t expected_len = 0;
  {
    FlowBridgeLock lock(state);
    if (flow_bridge_token_matches(presented, state.config.token)) return std::nullopt;
    expected_len = state.config.token.size();
  }
  std::uint64_t left_out = 0;
  if (invalid_token_lines().admit(left_out)) {
    if (left_out > 0) logf("[FlowBridge] {} invalid token lines left out", left_out);
    logf("[FlowBridge] invalid token for {} {} (got_len={}, expected_len={})", log_value(request.method),
         log_value(path), presented.size(), expected_len);
  }
  return error_answer(STATUS_UNAUTHORIZED, "Invalid Flow bridge token");
}

}  // namespace

void set_invalid_token_line_rate(double burst, double per_second) { invalid_token_lines().set_rate(burst, per_second); }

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

bool may_read_public_files(std::string_view origin) {
  for (std::string_view scheme : {"chrome-extension://", "moz-extension://"}) {
    if (!origin.starts_with(scheme)) continue;
    std::string_view id = origin.substr(scheme.size());
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
  }
  // A browser sends the origin in its serialised form, which is what Url::origin() writes.
  static const std::vector<std::string> web_app = [] {
    std::vector<std::string> out;
    for (const std::string& configured : config::web_app_origins(config::build_config())) {
      if (auto parsed = url::parse_url(configured)) out.push_back(parsed->origin());
    }
    return out;
  }();
  return std::find(web_app.begin(), web_app.end(), origin) != web_app.end();
}

CorsGrant public_file_cors(const FlowBridgeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!text::ascii_iequals(name, "Origin")) continue;
    if (may_read_public_files(value)) return CorsGrant::echo(value);
    break;
  }
  return CorsGrant::none();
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

bool flow_bridge_route_reads_body(const FlowBridgeRequest& head) {
  if (head.method == "OPTIONS") return false;
  const std::string_view path = flow_bridge_path(head.target);
  for (const Route& route : ROUTES) {
    if (route.method == head.method && match(route.pattern, path)) return route.access == Access::token;
  }
  return true;
}

bool flow_bridge_answer_is_immediate(const FlowBridgeRequest& request) {
  return request.method == "OPTIONS" || (request.method == "GET" && flow_bridge_path(request.target) == "/health");
}

FlowBridgeAnswer route_flow_bridge_request(FlowBridgeRequest request, FlowBridgeState& state) {
  if (request.method == "OPTIONS") return FlowBridgeAnswer{std::string(write_preflight_response()), nullptr, 0};

  const std::string_view path = flow_bridge_path(request.target);
  const std::string_view query = flow_bridge_query(request.target);
  for (const Route& route : ROUTES) {
    if (route.method != request.method) continue;
    auto param = match(route.pattern, path);
    if (!param) continue;
    if (route.access == Access::token) {
      if (auto refused = check_token(request, path, state)) return std::move(*refused);
    }
    return route.handle(RouteCall{request, state, *param, query});
  }
  if (auto refused = check_token(request, path, state)) return std::move(*refused);
  return error_answer(STATUS_NOT_FOUND, "Not found");
}

}  // namespace corvane::bridge
