#include "bmp_file.h"

#include <cmath>
#include <cstdint>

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

std::string EncodeBmp(const Raster& raster, double dpi) {
  constexpr uint32_t kHeaderSize = 14 + 40;
  const auto width = static_cast<uint32_t>(raster.width);
  const auto height = static_cast<uint32_t>(raster.height);
  const uint32_t row_size = (width * 3 + 3) / 4 * 4;
  const uint32_t image_size = row_size * height;
  const auto pixels_per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));

  std::string out;
  out.reserve(kHeaderSize + image_size);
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

  out.resize(kHeaderSize + image_size, '\0');
  char* dest = out.data() + kHeaderSize;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* src = raster.data.data() + static_cast<size_t>(height - 1 - row) * raster.stride;
    char* line = dest + static_cast<size_t>(row) * row_size;
    for (uint32_t x = 0; x < width; ++x) {
      // Native 0x00RRGGBB on a little-endian machine is B, G, R, 0 in memory.
      line[3 * x] = static_cast<char>(src[4 * x]);
      line[3 * x + 1] = static_cast<char>(src[4 * x + 1]);
      line[3 * x + 2] = static_cast<char>(src[4 * x + 2]);
    }
  }
  return out;
}

}  // namespace ballplate
