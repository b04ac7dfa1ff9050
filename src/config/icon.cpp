#include "config/icon.hpp"

namespace corvane::config {

namespace {

// A rounded square with a teal-to-blue gradient and a white open ring with a dot in its mouth. The shape
// is described on a 32-unit square and sampled per pixel at the size asked for, so that every size is
// drawn sharp rather than scaled from another.
constexpr double UNITS = 32.0;

constexpr bool in_rounded_square(double x, double y) {
  constexpr double lo = 1.0, hi = 31.0, r = 7.0;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const double cx = x < lo + r ? lo + r : (x > hi - r ? hi - r : x);
  const double cy = y < lo + r ? lo + r : (y > hi - r ? hi - r : y);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr bool in_glyph(double x, double y) {
  const double dx = x - 15.0, dy = y - 16.0;
  const double d2 = dx * dx + dy * dy;
  const bool ring = d2 >= 6.0 * 6.0 && d2 <= 10.0 * 10.0;
  const bool mouth = dx > 0 && (dy < 0 ? -dy : dy) < dx * 0.8;
  const double ex = x - 22.5, ey = y - 16.0;
  const bool dot = ex * ex + ey * ey <= 2.6 * 2.6;
  return (ring && !mouth) || dot;
}

constexpr std::uint8_t to_byte(double v) {
  const double c = v < 0 ? 0 : (v > 255 ? 255 : v);
  return static_cast<std::uint8_t>(c + 0.5);
}

// Samples per pixel along each axis: 4 x 4 from 32 pixels up; smaller sizes take more, so that an edge
// is as smooth there as at 32.
constexpr std::uint32_t samples_for(std::uint32_t size) {
  const std::uint32_t wanted = (128 + size - 1) / size;
  return wanted < 4 ? 4 : wanted;
}

constexpr void draw(std::uint32_t size, std::uint8_t* px) {
  const double unit = UNITS / size;  // shape units per pixel
  const std::uint32_t samples = samples_for(size);
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t col = 0; col < size; ++col) {
      std::uint32_t shape = 0, glyph = 0;
      for (std::uint32_t i = 0; i < samples; ++i) {
        for (std::uint32_t j = 0; j < samples; ++j) {
          const double x = (col + (j + 0.5) / samples) * unit, y = (row + (i + 0.5) / samples) * unit;
          if (in_rounded_square(x, y)) {
            ++shape;
            if (in_glyph(x, y)) ++glyph;
          }
        }
      }
      // 0 at the top left, 1 at the bottom right, taken at the pixel's centre.
      const double along = ((col + 0.5) * unit + (row + 0.5) * unit - 1.0) / (2 * UNITS - 2.0);
      const double t = along < 0 ? 0 : (along > 1 ? 1 : along);
      const double base[3] = {0x16 + t * (0x1f - 0x16), 0xa3 + t * (0x4e - 0xa3), 0x94 + t * (0x8c - 0x94)};
      const double white = shape ? static_cast<double>(glyph) / shape : 0.0;
      std::uint8_t* at = px + (static_cast<std::size_t>(row) * size + col) * 4;
      for (int k = 0; k < 3; ++k) at[k] = to_byte(base[k] + (255.0 - base[k]) * white);
      at[3] = to_byte(255.0 * shape / (samples * samples));
    }
  }
}

constexpr auto PIXELS = [] {
  std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> px{};
  draw(ICON_SIZE, px.data());
  return px;
}();

}  // namespace

const std::array<std::uint8_t, ICON_SIZE* ICON_SIZE* 4> DEFAULT_WINDOW_ICON_RGBA = PIXELS;

std::vector<std::uint8_t> draw_icon(std::uint32_t size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  if (size > 0) draw(size, px.data());
  return px;
}

}  // namespace corvane::config
