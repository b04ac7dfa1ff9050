// Blurring a subtitle band of a local video through the renderer sidecar's blur mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shopping/commands.hpp"

namespace corvane::shopping {

// The sidecar's arguments after the input path: the band and the blur settings, defaults filled in and
// given values raised to their lowest (and `power` lowered to 6).
std::vector<std::string> blur_settings_args(const BlurArgs& args);

// The verdict on the sidecar's run: how it ended and its last readable stdout and stderr lines.
Result<Json> judge_blur_run(bool completed, const std::optional<std::string>& last_stdout,
                            const std::optional<std::string>& last_stderr);

}  // namespace corvane::shopping
