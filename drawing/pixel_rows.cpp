#include "pixel_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BALLPLATE_X86 1
#endif

namespace ballplate {
namespace {

// The order of the bytes a row is written in: a bitmap's blue, green, red, or
// a PNG's red, green, blue.
enum class Order { kBgr, kRgb };

// A native 0x00RRGGBB pixel on a little-endian machine is B, G, R, 0 in
// memory. For a bitmap each pixel is copied as 4 bytes, the 4th overwritten
// by the next pixel (or written into the row's spill).
template <Order kOrder>
void Plain(const uint8_t* src, char* dst, uint32_t width, uint32_t from) {
  for (uint32_t x = from; x < width; ++x) {
    const uint8_t* pixel = src + 4 * static_cast<size_t>(x);
    char* out = dst + 3 * static_cast<size_t>(x);
    if constexpr (kOrder == Order::kBgr) {
      std::memcpy(out, pixel, 4);
    } else {
      out[0] = static_cast<char>(pixel[2]);
      out[1] = static_cast<char>(pixel[1]);
      out[2] = static_cast<char>(pixel[0]);
    }
  }
}

#ifdef BALLPLATE_X86
// The byte shuffle that turns 16 bytes of four pixels into 12.
template <Order kOrder>
__attribute__((target("ssse3"))) __m128i Pick() {
  return kOrder == Order::kBgr
             ? _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
             : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
}

// Four pixels a step; each step stores 16 bytes, so the steps end where that
// would reach past the row, and the last pixels go one at a time.
template <Order kOrder>
__attribute__((target("ssse3"))) void Four(const uint8_t* src, char* dst, uint32_t width) {
  const __m128i pick = Pick<kOrder>();
  uint32_t x = 0;
  for (; x + 6 <= width; x += 4) {
    __m128i pixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * static_cast<size_t>(x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * static_cast<size_t>(x)),
                     _mm_shuffle_epi8(pixels, pick));
  }
  Plain<kOrder>(src, dst, width, x);
}

// Eight pixels a step: the same byte shuffle within each half, then a
// shuffle of 4-byte words that closes the gap between the halves.
template <Order kOrder>
__attribute__((target("avx2"))) void Eight(const uint8_t* src, char* dst, uint32_t width) {
  const __m128i half = Pick<kOrder>();
  const __m256i pick = _mm256_set_m128i(half, half);
  const __m256i close_gap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  uint32_t x = 0;
  for (; x + 11 <= width; x += 8) {
    __m256i pixels =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * static_cast<size_t>(x)));
    __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pick), close_gap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * static_cast<size_t>(x)), packed);
  }
  Plain<kOrder>(src, dst, width, x);
}
#endif

template <Order kOrder>
void Convert(const uint8_t* src, char* dst, uint32_t width, RowConversion how) {
#ifdef BALLPLATE_X86
  if (how == RowConversion::kEightAtATime) return Eight<kOrder>(src, dst, width);
  if (how == RowConversion::kFourAtATime) return Four<kOrder>(src, dst, width);
#endif
  Plain<kOrder>(src, dst, width, 0);
}

}  // namespace

bool CanConvert(RowConversion how) {
  switch (how) {
    case RowConversion::kPlain:
      return true;
#ifdef BALLPLATE_X86
    case RowConversion::kFourAtATime:
      return __builtin_cpu_supports("ssse3");
    case RowConversion::kEightAtATime:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

RowConversion FastestConversion() {
  static const RowConversion fastest = CanConvert(RowConversion::kEightAtATime)
                                           ? RowConversion::kEightAtATime
                                       : CanConvert(RowConversion::kFourAtATime)
                                           ? RowConversion::kFourAtATime
                                           : RowConversion::kPlain;
  return fastest;
}

void ConvertRow(const uint8_t* src, char* dst, uint32_t width, RowConversion how) {
  Convert<Order::kBgr>(src, dst, width, how);
}

void ConvertRowToRgb(const uint8_t* src, char* dst, uint32_t width, RowConversion how) {
  Convert<Order::kRgb>(src, dst, width, how);
}

}  // namespace ballplate
