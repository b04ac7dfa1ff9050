// Blurring a subtitle band of a local video through the renderer sidecar's blur mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shopping/commands.hpp"

namespace corvane::shopping {

// The band and the blur settings the page may leave out, and the lowest values it may give (`power` is
// also lowered to kBlurHighestPower).
struct BlurSetting {
  std::int32_t fallback;
  std::int32_t lowest;
};
inline constexpr BlurSetting kBlurX{0, 0};
inline constexpr BlurSetting kBlurY{1550, 0};
inline constexpr BlurSetting kBlurWidth{1080, 2};
inline constexpr BlurSetting kBlurHeight{180, 2};
inline constexpr BlurSetting kBlurStrength{25, 1};
inline constexpr BlurSetting kBlurPower{6, 1};
inline constexpr std::int32_t kBlurHighestPower = 6;

// The sidecar's arguments after the input path: the band and the blur settings, defaults filled in and
// given values raised to their lowest (and `power` lowered to 6).
std::vector<std::string> blur_settings_args(const BlurArgs& args);

// The verdict on the sidecar's run: how it ended and its last readable stdout and stderr lines.
Result<Json> judge_blur_run(bool completed, const std::optional<std::string>& last_stdout,
                            const std::optional<std::string>& last_stderr);

}  // namespace corvane::shopping
