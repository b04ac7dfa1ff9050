#include "proc/reply.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace corvane::proc {

Result<Json> parse_json_line(std::string_view line) {
  // The record reader refuses deep nesting before any recursive walk and names the position of a fault.
  auto node = json::parse_node(line);
  if (!node) return std::move(node).error();
  return json::to_json(*node);
}

Result<json::Node> parse_child_json_reply(std::optional<std::string> line, std::string_view name) {
  if (!line) return fail(fmt::format("No output from {}", name));
  // The record reader refuses deep nesting before any recursive walk and names the position of a fault.
  auto value = json::parse_node(std::move(*line));
  if (!value) return fail(fmt::format("Invalid JSON from {}: {}", name, value.error().message));
  return value;
}

Result<json::Node> read_child_json_reply(Spawned& child, std::string_view name, const ReplyOptions& options) {
  RunOptions reading;
  reading.keep_stdout = 0;
  reading.keep_stderr = 0;
  if (options.time_limit) reading.time_limit = *options.time_limit;
  if (options.log_prefix) {
    const std::string& prefix = *options.log_prefix;
    // A child's line is shown, never written as it came: it could clear the screen or forge a line.
    auto show = [&prefix](std::string_view stream, std::string_view line) {
      auto readable = readable_line(line);
      if (!readable) return;
      logf("{} {}: {}", prefix, stream, log_value(*readable, LOG_TEXT_MAX_BYTES));
    };
    reading.on_stdout = [show](std::string_view line) { show("stdout", line); };
    reading.on_stderr = [show](std::string_view line) { show("stderr", line); };
  }
  RunResult result = run_to_end(child, reading);
  if (options.log_prefix && result.end.terminated) {
    logf("{} terminated: code: {}, signal: {}", *options.log_prefix, text::debug_optional(result.end.exit_code),
         text::debug_optional(result.end.signal));
  }
  if (result.end.timed_out) return fail(fmt::format("{} timed out after {} s", name, options.time_limit->count()));
  return parse_child_json_reply(std::move(result.last_stdout), name);
}

}  // namespace corvane::proc
