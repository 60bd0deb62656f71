// Turns a recorded canvas into pixels with Cairo.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "canvas.h"
#include "pdf_file.h"
#include "raster.h"

namespace ballplate {

// Raised when Cairo cannot draw or write a page ("drawing failed: out of
// memory"), or when the page's font is not installed.
class RenderError : public std::runtime_error {
 public:
  explicit RenderError(const std::string& cause) : std::runtime_error(cause) {}
};

// How mark sets and arcs become pixels: set directly, which is fast, or
// stroked by Cairo, which the direct way is checked against.
enum class PixelPaths { kDirect, kStroked };

// Renders the canvas at `dpi` on its white background: lines one pixel wide
// at 96 dpi (scaled with the resolution) and not blurred, text "Arial" in
// Liberation Sans loaded from its file.
Raster Render(const Canvas& canvas, double dpi, PixelPaths paths = PixelPaths::kDirect);

// The same pixels in bands of as many rows as fit in `band_bytes` (one at
// least), from the bottom of the picture to its top (the order of a bitmap
// file): `take` gets each band and the picture row of its top row. The bands
// share one piece of memory, so that a large picture is never held whole.
void RenderBands(const Canvas& canvas, double dpi, size_t band_bytes,
                 const std::function<void(const Raster& band, int first_row)>& take);

// The file of the text face, regular or bold: Liberation Sans, which has the
// metrics of Arial. Raises RenderError when it is not installed.
std::string FontFilePath(bool bold);

// The page as a one-page vector PDF at its size in millimetres (written by
// PdfOf); text stays text.
std::string RenderPdf(const Canvas& canvas);
// The same on the given sheet, e.g. an A4 page with margins.
std::string RenderPdf(const Canvas& canvas, const PdfPage& page);

}  // namespace ballplate
