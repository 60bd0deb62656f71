// The recorded page as a PDF file of our own making: lines, arcs and mark
// sets become path operators with short fixed-point numbers, texts stay text
// in the page's TrueType faces, embedded with the glyphs they use.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"

namespace ballplate {

// The sheet a PDF page is printed on: its size, and where the picture's top
// left corner lies on it (millimetres from the sheet's top left). The picture
// keeps its true size; what reaches beyond the sheet is cut off.
struct PdfPage {
  double width_mm = 0, height_mm = 0;
  Point picture_origin_mm;
};

// A sheet of the picture's own size with the picture at its corner.
PdfPage PictureSheet(const Canvas& canvas);

// A one-page PDF of the picture on the sheet. Raises RenderError when a font
// of the page cannot be read.
std::string PdfOf(const Canvas& canvas, const PdfPage& page);

// A PDF of the pictures, one sheet each, all of the size `page` gives; the
// fonts are shared by the pages. Raises RenderError as PdfOf does.
std::string PdfOfPages(const std::vector<const Canvas*>& canvases, const PdfPage& page);

}  // namespace ballplate
