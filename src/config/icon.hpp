// The program's own picture: a vector shape drawn at any size. The default window icon is its 32 x 32
// drawing, held as constant data; the theme icons of the package are drawn from the same shape.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::config {

inline constexpr std::uint32_t ICON_SIZE = 32;
extern const std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> DEFAULT_WINDOW_ICON_RGBA;

// The picture drawn `size` pixels square: RGBA, rows top to bottom.
std::vector<std::uint8_t> draw_icon(std::uint32_t size);

}  // namespace corvane::config
