// MESSDATA.txt's reader on any bytes. The input's first byte chooses the mode
// and the number of pairs (small, so that the fuzzer can fill them), the rest
// is the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "eval_error.h"
#include "fuzz_input.h"
#include "measured_distances.h"

namespace pw = ballplate::platewatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool chain_mode = (data[0] & 0x80) != 0;
  const long count = data[0] & 0x7F;
  pw::PairSequence sequence =
      chain_mode ? pw::ChainModeSequence(count) : pw::PairModeSequence(count % 16);
  std::string_view text = ballplate::fuzz::AsText(data + 1, size - 1);
  try {
    pw::MeasuredDistances measured = pw::ParseMeasuredDistances("MESSDATA.txt", text, sequence);
    if (measured.MeasDist.size() != sequence.Size()) std::abort();
    for (double value : measured.MeasDist) {
      if (!std::isfinite(value) || value > measured.DistMax) std::abort();
    }
  } catch (const ballplate::EvalError&) {
  }
  return 0;
}
