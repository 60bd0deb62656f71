// Windows bitmap files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "canvas.h"
#include "raster.h"

namespace ballplate {

// An uncompressed 24-bit Windows bitmap of the raster, bottom-up, with its
// pixels per metre set from `dpi`.
std::string EncodeBmp(const Raster& raster, double dpi);

// The size of the bitmap file of a picture of width x height pixels.
size_t BmpSize(int width, int height);

// The same bytes as EncodeBmp handed to `sink` a few rows at a time.
void WriteBmp(const Raster& raster, double dpi, const std::function<void(std::string_view)>& sink);

// The bitmap of the canvas rendered at `dpi`, the same bytes as
// EncodeBmp(Render(canvas, dpi), dpi), rendered and handed to `sink` a band
// of rows at a time, so that not even a 1200-dpi page is held whole. `also`,
// when set, gets each band and the picture row of its top row as well (for
// another file of the same pixels).
void WriteBmp(const Canvas& canvas, double dpi, const std::function<void(std::string_view)>& sink,
              const std::function<void(const Raster& band, int first_row)>& also = {});

}  // namespace ballplate
