#include "bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cairo_renderer.h"
#include "pixel_rows.h"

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
// up. The sink gets pieces of exactly kPieceSize bytes (the last one less),
// so that a file written piece by piece is written in whole pages, which is
// much cheaper for the kernel than pieces that start within a page.
class BmpWriter {
 public:
  static constexpr size_t kPieceSize = size_t{1} << 18;

  BmpWriter(int width, int height, double dpi, const std::function<void(std::string_view)>& sink)
      : width_(static_cast<uint32_t>(width)), row_size_(RowSize(width)), sink_(sink) {
    constexpr uint32_t kHeaderSize = 14 + 40;
    const auto image_size = static_cast<uint32_t>(row_size_ * static_cast<size_t>(height));
    const uint32_t pixels_per_metre = PixelsPerMetre(dpi);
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
    // Room for a full piece plus the row that completes it.
    buffer_.resize(kPieceSize + row_size_ + kRowSpill);
    std::memcpy(buffer_.data(), header.data(), header.size());
    used_ = header.size();
  }

  // The rows of `part`, a band of the picture as wide as it, bottom row
  // first.
  void Rows(const Raster& part) {
    for (int row = part.height - 1; row >= 0; --row) {
      const uint8_t* src = part.data.data() + static_cast<size_t>(row) * part.stride;
      char* line = buffer_.data() + used_;
      ConvertRow(src, line, width_);
      std::memset(line + 3 * static_cast<size_t>(width_), 0, row_size_ - 3 * width_);
      used_ += row_size_;
      if (used_ >= kPieceSize) {
        sink_(std::string_view(buffer_.data(), kPieceSize));
        used_ -= kPieceSize;
        std::memmove(buffer_.data(), buffer_.data() + kPieceSize, used_);
      }
    }
  }

  void Flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  uint32_t width_;
  size_t row_size_;
  const std::function<void(std::string_view)>& sink_;
  std::vector<char> buffer_;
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

void WriteBmp(const Canvas& canvas, double dpi, const std::function<void(std::string_view)>& sink,
              const std::function<void(const Raster& band, int first_row)>& also) {
  const int width = PixelsFor(canvas.Width(), dpi);
  BmpWriter writer(width, PixelsFor(canvas.Height(), dpi), dpi, sink);
  // Bands of up to 2 MB: a 96-dpi page is one or two of them; a large page
  // reuses the same memory for all of its bands. Bands that are handed on
  // as well are smaller, so that what takes them can work on one while the
  // next is rendered.
  const size_t band_bytes = also ? size_t{256} << 10 : size_t{2} << 20;
  RenderBands(canvas, dpi, band_bytes, [&](const Raster& band, int first_row) {
    if (also) also(band, first_row);
    writer.Rows(band);
  });
  writer.Flush();
}

std::string EncodeBmp(const Raster& raster, double dpi) {
  std::string bytes;
  WriteBmp(raster, dpi, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

}  // namespace ballplate
