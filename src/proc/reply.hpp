// Children that answer with one JSON text: the reply is the last non-blank line of their standard output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"

namespace corvane::proc {

struct ReplyOptions {
  // When set ("[youtube_analyze]"), each readable stdout and stderr line is logged as it comes in the
  // log's form of outside values, as "{prefix} stdout: {}" / "{prefix} stderr: {}", and the end as
  // "{prefix} terminated: {}".
  std::optional<std::string> log_prefix;
  // At the limit the child's group is killed and the reply is "{name} timed out after {n} s".
  std::optional<std::chrono::seconds> time_limit;
};

// Reads the child to its end and answers its reply line read as JSON, once: the value is the line itself
// with the record reader's slots beside it (json::Node), which the page's answer is written from, never a
// value built beside it nor a copy. Only the last readable stdout line is held, however much the child
// prints; the exit status is not examined. Errors: "No output from {name}", "Invalid JSON from {name}:
// {reader's text}".
Result<json::Node> read_child_json_reply(Spawned& child, std::string_view name, const ReplyOptions& options = {});

// The judging step alone, for callers that read the child themselves; the line is taken over.
Result<json::Node> parse_child_json_reply(std::optional<std::string> line, std::string_view name);

// One JSON value filling the whole text, as a generic value (for short texts); the error is the reader's
// text (with its position).
Result<Json> parse_json_line(std::string_view line);

}  // namespace corvane::proc
