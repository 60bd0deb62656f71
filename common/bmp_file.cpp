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

  std::string header;
  header += "BM";
  Put32(&header, kHeaderSize + image_size);
  Put32(&header, 0);
  Put32(&header, kHeaderSize);
  Put32(&header, 40);
  Put32(&header, width);
  Put32(&header, height);  // positive: rows bottom-up
  Put16(&header, 1);
  Put16(&header, 24);
  Put32(&header, 0);  // no compression
  Put32(&header, image_size);
  Put32(&header, pixels_per_metre);
  Put32(&header, pixels_per_metre);
  Put32(&header, 0);
  Put32(&header, 0);

  // Whole rows, a chunk's worth at a time, each with one byte to spare: a
  // pixel is copied as 4 bytes, and the 4th is then overwritten by the next
  // pixel or the zeros of the padding.
  const size_t rows_per_chunk = std::max<size_t>(1, kChunkSize / row_size);
  std::vector<char> chunk(rows_per_chunk * row_size + 1);
  sink(header);
  size_t used = 0;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* src = raster.data.data() + static_cast<size_t>(height - 1 - row) * raster.stride;
    char* line = chunk.data() + used;
    for (uint32_t x = 0; x < width; ++x) {
      // Native 0x00RRGGBB on a little-endian machine is B, G, R, 0 in memory.
      std::memcpy(line + 3 * static_cast<size_t>(x), src + 4 * static_cast<size_t>(x), 4);
    }
    std::memset(line + 3 * static_cast<size_t>(width), 0, row_size + 1 - 3 * width);
    used += row_size;
    if (used + row_size > rows_per_chunk * row_size) {
      sink(std::string_view(chunk.data(), used));
      used = 0;
    }
  }
  if (used > 0) sink(std::string_view(chunk.data(), used));
}

std::string EncodeBmp(const Raster& raster, double dpi) {
  std::string bytes;
  WriteBmp(raster, dpi, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

}  // namespace ballplate
