// Rows of the renderer's 32-bit pixels turned into the 24-bit rows of a
// bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ballplate {

// Ways to convert a row: byte by byte, or with the vector instructions of
// the processor, 4 or 8 pixels at a time. All give the same bytes.
enum class RowConversion { kPlain, kFourAtATime, kEightAtATime };

// Bytes that a conversion may write past the row's 3 x width bytes.
constexpr size_t kRowSpill = 32;

// Whether this processor can run `how`.
bool CanConvert(RowConversion how);

// The fastest conversion this processor can run.
RowConversion FastestConversion();

// The blue, green and red bytes of each of `width` native 0x00RRGGBB pixels
// at `src`, to `dst`; writes up to kRowSpill bytes past them.
void ConvertRow(const uint8_t* src, char* dst, uint32_t width,
                RowConversion how = FastestConversion());

// The red, green and blue bytes (the order of a PNG file's rows) of each of
// `width` native 0x00RRGGBB pixels at `src`, to `dst`; writes nothing past
// them.
void ConvertRowToRgb(const uint8_t* src, char* dst, uint32_t width,
                     RowConversion how = FastestConversion());

}  // namespace ballplate
