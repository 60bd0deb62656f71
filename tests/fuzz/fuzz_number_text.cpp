// Number reading and writing on any text: no crash, and what reads as a
// number writes as a text that reads back as about the same number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = ballplate::ParseNumber(text);
  auto rounded = ballplate::ParseRounded(text, 5);
  if (value.has_value() != rounded.has_value()) std::abort();
  if (value) {
    if (!std::isfinite(*value)) std::abort();
    std::string written = ballplate::FormatNumber(*value, ',');
    auto back = ballplate::ParseNumber(written);
    if (!back || std::fabs(*back - *value) > 1e-13 * std::fabs(*value)) std::abort();
    ballplate::RoundHalfEven(*value, 2);
  }
  return 0;
}
