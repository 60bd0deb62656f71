#include "bmp_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ballplate {
namespace {

void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

size_t RowSize(int width) { return (static_cast<size_t>(width) * 3 + 3) / 4 * 4; }

// Writes a bitmap file's header, then its rows from the bottom of the picture
// up, gathered into chunks of whole rows that go to the sink.
class BmpWriter {
 public:
  BmpWriter(int width, int height, double dpi, const std::function<void(std::string_view)>& sink)
      : width_(static_cast<uint32_t>(width)), row_size_(RowSize(width)), sink_(sink) {
    constexpr uint32_t kHeaderSize = 14 + 40;
    constexpr size_t kChunkSize = 1 << 16;
    const auto image_size = static_cast<uint32_t>(row_size_ * static_cast<size_t>(height));
    const auto pixels_per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    std::string header;
    header += "BM";
    Put32(&header, kHeaderSize + image_size);
    Put32(&header, 0);
    Put32(&header, kHeaderSize);
    Put32(&header, 40);
    Put32(&header, width_);
    Put32(&header, static_cast<uint32_t>(height));  // positive: rows bottom-up
    Put16(&header, 1);
    Put16(&header, 24);
    Put32(&header, 0);  // no compression
    Put32(&header, image_size);
    Put32(&header, pixels_per_metre);
    Put32(&header, pixels_per_metre);
    Put32(&header, 0);
    Put32(&header, 0);
    sink_(header);
    // One byte to spare: a pixel is copied as 4 bytes, and the 4th is then
    // overwritten by the next pixel or the zeros of the padding.
    rows_per_chunk_ = std::max<size_t>(1, kChunkSize / row_size_);
    chunk_.resize(rows_per_chunk_ * row_size_ + 1);
  }

  // The rows of `part`, a band of the picture as wide as it, bottom row
  // first.
  void Rows(const Raster& part) {
    for (int row = part.height - 1; row >= 0; --row) {
      const uint8_t* src = part.data.data() + static_cast<size_t>(row) * part.stride;
      char* line = chunk_.data() + used_;
      for (uint32_t x = 0; x < width_; ++x) {
        // Native 0x00RRGGBB on a little-endian machine is B, G, R, 0 in memory.
        std::memcpy(line + 3 * static_cast<size_t>(x), src + 4 * static_cast<size_t>(x), 4);
      }
      std::memset(line + 3 * static_cast<size_t>(width_), 0, row_size_ + 1 - 3 * width_);
      used_ += row_size_;
      if (used_ == rows_per_chunk_ * row_size_) Flush();
    }
  }

  void Flush() {
    if (used_ > 0) sink_(std::string_view(chunk_.data(), used_));
    used_ = 0;
  }

 private:
  uint32_t width_;
  size_t row_size_;
  const std::function<void(std::string_view)>& sink_;
  size_t rows_per_chunk_ = 1;
  std::vector<char> chunk_;
  size_t used_ = 0;
};

}  // namespace

size_t BmpSize(int width, int height) {
  return 14 + 40 + RowSize(width) * static_cast<size_t>(height);
}

void WriteBmp(const Raster& raster, double dpi, const std::function<void(std::string_view)>& sink) {
  BmpWriter writer(raster.width, raster.height, dpi, sink);
  writer.Rows(raster);
  writer.Flush();
}

void WriteBmp(const Canvas& canvas, double dpi, const std::function<void(std::string_view)>& sink) {
  const int width = PixelsFor(canvas.Width(), dpi);
  BmpWriter writer(width, PixelsFor(canvas.Height(), dpi), dpi, sink);
  // Bands of up to 2 MB: a 96-dpi page is one or two of them; a large page
  // reuses the same memory for all of its bands.
  constexpr size_t kBandBytes = size_t{2} << 20;
  RenderBands(canvas, dpi, kBandBytes, [&](const Raster& band, int) { writer.Rows(band); });
  writer.Flush();
}

std::string EncodeBmp(const Raster& raster, double dpi) {
  std::string bytes;
  WriteBmp(raster, dpi, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

}  // namespace ballplate
