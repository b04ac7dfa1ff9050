// Which Python interpreter runs the program's scripts: `python3`, else `python`.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane::proc {

inline constexpr std::chrono::milliseconds kPythonProbeLimit{10'000};

struct PythonSearch {
  std::optional<std::string> search_path;  // PATH's form; the environment's PATH when unset
  std::chrono::milliseconds probe_limit = kPythonProbeLimit;
};

// `python3` when it can be started (probed with "--version", its output discarded and its exit status
// ignored; a probe still running at the limit is killed and counts as started), else `python`, which is
// not probed. Both are found in the search path's absolute folders only. The answer is the interpreter's
// path; the error, when neither exists, reads like a failed start ("cannot start python: not found in
// PATH"). Blocks for the probe: call it off the event-loop thread.
Result<std::filesystem::path> python_interpreter(const PythonSearch& search = {});

}  // namespace corvane::proc
