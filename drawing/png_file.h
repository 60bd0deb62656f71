// PNG files of a rendered picture, encoded here from the renderer's pixels
// and compressed with libdeflate.
#pragma once

#include <memory>
#include <string>

#include "canvas.h"
#include "raster.h"

namespace ballplate {

// A PNG file of a picture whose rows are handed in a band at a time, in any
// order (the bitmap's renderer goes from the bottom up), and compressed once
// they are all there.
class PngImage {
 public:
  PngImage(int width, int height, double dpi);
  ~PngImage();
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  // The rows of `band`, which is as wide as the picture and starts at
  // picture row `first_row`.
  void Band(const Raster& band, int first_row);
  // The file. Every row must have been handed in; the rows are freed.
  std::string Encode();

 private:
  class Rows;
  std::unique_ptr<Rows> rows_;
  double dpi_;
};

// The canvas rendered at `dpi` as a PNG file: 8-bit RGB, the same pixels as
// the bitmap, its resolution stated in pixels per metre. Rendered a band of
// rows at a time, so that the page is held once, as the file's rows.
std::string RenderPng(const Canvas& canvas, double dpi);

}  // namespace ballplate
