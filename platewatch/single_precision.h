// Values stored in single precision.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "eval_error.h"
#include "number_text.h"

namespace ballplate::platewatch {

// The value rounded to single precision, or nothing when it lies beyond the
// largest single-precision number (or is not a number at all).
inline std::optional<float> ToSingle(double value) {
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(value);
}

// The value in single precision; raises EvalError naming `what` when it does
// not fit.
inline float SingleOrFail(double value, std::string_view what) {
  std::optional<float> single = ToSingle(value);
  if (!single) {
    throw EvalError(std::string(what) + " is " + FormatNumber(value, '.') +
                    ", beyond single precision");
  }
  return *single;
}

}  // namespace ballplate::platewatch
