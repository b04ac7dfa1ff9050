// The default window icon: our own 32 x 32 picture, RGBA, rows top to bottom, held as constant data.
#pragma once

#include <array>
#include <cstdint>

namespace corvane::config {

inline constexpr std::uint32_t ICON_SIZE = 32;
extern const std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> DEFAULT_WINDOW_ICON_RGBA;

}  // namespace corvane::config
