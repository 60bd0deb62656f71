// MEAS_POS.txt's reader on any bytes: either the measured values or an
// EvalError, under both decimal separators.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "eval_error.h"
#include "fuzz_input.h"
#include "measured_positions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = ballplate::fuzz::AsText(data, size);
  for (const char* mark : {".", ","}) {
    try {
      ballplate::ballmap::MeasuredPositions measured = ballplate::ballmap::ParseMeasuredPositions(
          "MEAS_POS.txt", text, ballplate::DecimalSeparatorFor(mark));
      for (const auto* values : {&measured.MeasX, &measured.MeasY, &measured.MeasForm}) {
        for (double value : *values) {
          if (!std::isfinite(value)) std::abort();
        }
      }
    } catch (const ballplate::EvalError&) {
    }
  }
  return 0;
}
