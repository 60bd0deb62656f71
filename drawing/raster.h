// The pixels of a rendered picture.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas.h"

namespace ballplate {

// Pixels of one picture, 32 bits each (0x00RRGGBB in native byte order).
struct Raster {
  int width = 0, height = 0;
  int stride = 0;  // bytes per row
  std::vector<uint8_t> data;
  Color Pixel(int x, int y) const;
};

// round(mm x dpi / 25.4).
int PixelsFor(double mm, double dpi);

// The resolution that image files state, round(dpi / 0.0254).
uint32_t PixelsPerMetre(double dpi);

}  // namespace ballplate
