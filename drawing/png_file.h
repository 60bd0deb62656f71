// PNG files of a rendered picture, encoded here from the renderer's pixels
// and compressed with libdeflate.
#pragma once

#include <string>

#include "canvas.h"

namespace ballplate {

// The canvas rendered at `dpi` as a PNG file: 8-bit RGB, the same pixels as
// the bitmap, its resolution stated in pixels per metre. Rendered a band of
// rows at a time, so that the page is held once, as the file's rows.
std::string RenderPng(const Canvas& canvas, double dpi);

}  // namespace ballplate
