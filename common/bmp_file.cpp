#include "bmp_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

}  // namespace

size_t BmpSize(const Raster& raster) {
  const size_t row_size = (static_cast<size_t>(raster.width) * 3 + 3) / 4 * 4;
  return 14 + 40 + row_size * static_cast<size_t>(raster.height);
}

void WriteBmp(const Raster& raster, double dpi, const std::function<void(std::string_view)>& sink) {
  constexpr uint32_t kHeaderSize = 14 + 40;
  constexpr size_t kChunkSize = 1 << 16;
  const auto width = static_cast<uint32_t>(raster.width);
  const auto height = static_cast<uint32_t>(raster.height);
  const uint32_t row_size = (width * 3 + 3) / 4 * 4;
  const uint32_t image_size = row_size * height;
  const auto pixels_per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));

  std::string out;
  out.reserve(std::max(kChunkSize, size_t{kHeaderSize} + row_size + 1));
  out += "BM";
  Put32(&out, kHeaderSize + image_size);
  Put32(&out, 0);
  Put32(&out, kHeaderSize);
  Put32(&out, 40);
  Put32(&out, width);
  Put32(&out, height);  // positive: rows bottom-up
  Put16(&out, 1);
  Put16(&out, 24);
  Put32(&out, 0);  // no compression
  Put32(&out, image_size);
  Put32(&out, pixels_per_metre);
  Put32(&out, pixels_per_metre);
  Put32(&out, 0);
  Put32(&out, 0);

  for (uint32_t row = 0; row < height; ++row) {
    if (out.capacity() - out.size() < row_size + 1) {
      sink(out);
      out.clear();
    }
    // One byte more than the row: each pixel is copied as 4 bytes, and the
    // 4th is overwritten by the next pixel or the zeros of the padding.
    const size_t at = out.size();
    out.resize(at + row_size + 1);
    const uint8_t* src = raster.data.data() + static_cast<size_t>(height - 1 - row) * raster.stride;
    char* line = out.data() + at;
    for (uint32_t x = 0; x < width; ++x) {
      // Native 0x00RRGGBB on a little-endian machine is B, G, R, 0 in memory.
      std::memcpy(line + 3 * static_cast<size_t>(x), src + 4 * static_cast<size_t>(x), 4);
    }
    std::memset(line + 3 * static_cast<size_t>(width), 0, row_size + 1 - 3 * width);
    out.resize(at + row_size);
  }
  sink(out);
}

std::string EncodeBmp(const Raster& raster, double dpi) {
  std::string bytes;
  WriteBmp(raster, dpi, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

}  // namespace ballplate
