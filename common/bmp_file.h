// Windows bitmap files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cairo_renderer.h"

namespace ballplate {

// An uncompressed 24-bit Windows bitmap of the raster, bottom-up, with its
// pixels per metre set from `dpi`.
std::string EncodeBmp(const Raster& raster, double dpi);

// The size of the bitmap file of the raster.
size_t BmpSize(const Raster& raster);

// The same bytes handed to `sink` a few rows at a time.
void WriteBmp(const Raster& raster, double dpi, const std::function<void(std::string_view)>& sink);

}  // namespace ballplate
