// Windows bitmap files.
#pragma once

#include <string>

#include "cairo_renderer.h"

namespace ballplate {

// An uncompressed 24-bit Windows bitmap of the raster, bottom-up, with its
// pixels per metre set from `dpi`.
std::string EncodeBmp(const Raster& raster, double dpi);

}  // namespace ballplate
