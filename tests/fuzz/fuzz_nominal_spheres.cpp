// The nominal sphere file's reader on any bytes: either the spheres or an
// EvalError, under both decimal separators.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "eval_error.h"
#include "fuzz_input.h"
#include "nominal_spheres.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = ballplate::fuzz::AsText(data, size);
  for (const char* mark : {".", ","}) {
    try {
      ballplate::ballmap::NominalSpheres nominal = ballplate::ballmap::ParseNominalSpheres(
          "NOMINAL.TXT", text, ballplate::DecimalSeparatorFor(mark));
      for (double x : nominal.NomX) {
        if (!std::isfinite(x)) std::abort();
      }
      if (nominal.NomXMin > 100 || nominal.NomXMax < 0) std::abort();
    } catch (const ballplate::EvalError&) {
    }
  }
  return 0;
}
