/*
 * Converts millimetres and dots per inch into pixel counts and the pixels-per-metre value image
 * files state, and reads one colour from a Raster by its row stride. At 300 dpi, for example, 300
 * / 0.0254 = 11811.02, so 11811 is stated.
 */
#include "raster.h"

#include <cmath>
#include <cstddef>

namespace ballplate {

constexpr double kMmPerInch = 25.4;

int PixelsFor(double mm, double dpi) {
  return static_cast<int>(std::lround(mm * dpi / kMmPerInch));
}

uint32_t PixelsPerMetre(double dpi) {
  return static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

Color Raster::Pixel(int x, int y) const {
  uint32_t value = 0;
  // Bytes p[0] to p[3] become bits 0 to 31, so bytes 0x33, 0x22, 0x11, 0x00 read as 0x00112233,
  // and the Color is built from 0x11, 0x22 and 0x33.
  const uint8_t* p = data.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return Color{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value)};
}

}  // namespace ballplate
