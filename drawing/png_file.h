// PNG files of a rendered picture, encoded here from the renderer's pixels
// and compressed with libdeflate (palette pages) or zlib (RGB pages).
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "canvas.h"
#include "raster.h"

namespace ballplate {

// A PNG file of a picture whose rows are handed in a band at a time, in any
// order (the bitmap's renderer goes from the bottom up). Rows of a page with
// at most 256 colours are compressed once they are all there; RGB rows a
// band at a time, into pieces of one stream.
class PngImage {
 public:
  PngImage(int width, int height, double dpi);
  ~PngImage();
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  // The rows of `band`, which is as wide as the picture and starts at
  // picture row `first_row`. With `compress_now` its RGB rows are compressed
  // at once even while the page has at most 256 colours, in case it turns
  // out to have more (for a thread with time to spare); the file is the same.
  void Band(const Raster& band, int first_row, bool compress_now = false);
  // The file. Every row must have been handed in; the rows are freed.
  std::string Encode();

 private:
  class Rows;
  std::unique_ptr<Rows> rows_;
  double dpi_;
};

// A PNG file made on a second thread from bands handed over as they are
// rendered: each band is copied and made into rows there (RGB rows also
// compressed) while the next band is rendered.
class PngOnThread {
 public:
  PngOnThread(int width, int height, double dpi);
  // Waits for the thread; a file left unfinished is dropped.
  ~PngOnThread();
  PngOnThread(const PngOnThread&) = delete;
  PngOnThread& operator=(const PngOnThread&) = delete;

  // A copy of `band`, which starts at picture row `first_row`.
  void Band(const Raster& band, int first_row);
  // The file, once every row has been handed over (or what making it
  // raised). Without a second thread the work is done here.
  std::future<std::string> File();

 private:
  void Work();

  PngImage image_;
  const int height_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<Raster, int>> bands_;
  std::vector<Raster> spare_;  // bands made into rows, their memory for the next
  int rows_handed_ = 0;  // in the bands handed over so far
  bool closed_ = false;
  std::promise<std::string> file_;
  std::thread thread_;
};

// The canvas rendered at `dpi` as a PNG file: 8 bits, a palette while the
// page has at most 256 colours, else RGB; the same pixels as the bitmap, its
// resolution stated in pixels per metre. Rendered a band of rows at a time,
// so that the page's pixels are never held whole.
std::string RenderPng(const Canvas& canvas, double dpi);

}  // namespace ballplate
