#include "config/icon.hpp"

namespace corvane::config {

namespace {

// A rounded square with a teal-to-blue gradient and a white open ring with a dot in its mouth, drawn
// at compile time with 4 x 4 samples per pixel so that the edges are smooth.
constexpr int SAMPLES = 4;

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

constexpr std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> draw() {
  std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> px{};
  for (std::uint32_t row = 0; row < ICON_SIZE; ++row) {
    for (std::uint32_t col = 0; col < ICON_SIZE; ++col) {
      int shape = 0, glyph = 0;
      for (int i = 0; i < SAMPLES; ++i) {
        for (int j = 0; j < SAMPLES; ++j) {
          const double x = col + (j + 0.5) / SAMPLES, y = row + (i + 0.5) / SAMPLES;
          if (in_rounded_square(x, y)) {
            ++shape;
            if (in_glyph(x, y)) ++glyph;
          }
        }
      }
      const double t = (row + col) / 62.0;  // 0 at the top left, 1 at the bottom right
      const double base[3] = {0x16 + t * (0x1f - 0x16), 0xa3 + t * (0x4e - 0xa3), 0x94 + t * (0x8c - 0x94)};
      const double white = shape ? static_cast<double>(glyph) / shape : 0.0;
      const std::size_t at = (row * ICON_SIZE + col) * 4;
      for (int k = 0; k < 3; ++k) px[at + k] = to_byte(base[k] + (255.0 - base[k]) * white);
      px[at + 3] = to_byte(255.0 * shape / (SAMPLES * SAMPLES));
    }
  }
  return px;
}

constexpr auto PIXELS = draw();

}  // namespace

const std::array<std::uint8_t, ICON_SIZE* ICON_SIZE* 4> DEFAULT_WINDOW_ICON_RGBA = PIXELS;

}  // namespace corvane::config
