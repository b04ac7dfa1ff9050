// The fixed texts of the bridge's refusals ({"error": text}) and of its health answer, named once: the
// handlers answer with them and the extension's reference (docs/bridge.md) is written from them.
#pragma once

#include <string_view>

namespace corvane::bridge {

inline constexpr std::string_view FLOW_BRIDGE_TOKEN_HEADER = "X-Flow-Bridge-Token";
inline constexpr std::string_view FLOW_BRIDGE_SERVICE_NAME = "corvane-flow-bridge";

// Framing (the connection answers these itself; no route is reached).
inline constexpr std::string_view FLOW_BRIDGE_TOO_LARGE = "Request too large";
inline constexpr std::string_view FLOW_BRIDGE_INVALID_REQUEST = "Invalid HTTP request";
inline constexpr std::string_view FLOW_BRIDGE_MISSING_REQUEST_LINE = "Missing request line";

// Router.
inline constexpr std::string_view FLOW_BRIDGE_INVALID_TOKEN = "Invalid Flow bridge token";
inline constexpr std::string_view FLOW_BRIDGE_NOT_FOUND = "Not found";
inline constexpr std::string_view FLOW_BRIDGE_INVALID_REFERENCE_KEY = "Invalid reference file key";
inline constexpr std::string_view FLOW_BRIDGE_INVALID_FILE_NAME = "Invalid file name";

// Task routes.
inline constexpr std::string_view FLOW_TASK_FIELDS_REQUIRED = "jobId and prompt are required";
inline constexpr std::string_view FLOW_JOB_ID_REQUIRED = "jobId is required";
inline constexpr std::string_view FLOW_TASK_NOT_FOUND = "Task not found";
// The `error` of a task failed without a text of its own, and of a result that was one of its references.
inline constexpr std::string_view FLOW_TASK_FAILED_DEFAULT = "Flow generation failed";
inline constexpr std::string_view FLOW_REFERENCE_AS_RESULT =
    "Flow reference image was detected as a result; ignoring it";

// File routes.
inline constexpr std::string_view FLOW_REFERENCE_FILE_NOT_FOUND = "Reference file not found";
inline constexpr std::string_view FLOW_FILE_NOT_FOUND = "File not found";

// Input routes.
inline constexpr std::string_view INPUT_CLICK_REQUIRED = "x and y are required";
inline constexpr std::string_view INPUT_TEXT_REQUIRED = "text is required";
inline constexpr std::string_view INPUT_KEYS_REQUIRED = "keys are required";

}  // namespace corvane::bridge
