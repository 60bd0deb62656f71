// Arithmetic that fails like the evaluation's own: a division by zero, a
// result too large for a double, or a value stored in single precision that
// does not fit it raise EvalError instead of going on with infinities.
#pragma once

#include <string_view>

#include "canvas.h"

namespace ballplate {

// Whether the value is a finite number within the single-precision range.
bool FitsSingle(double value);

// The value rounded to single precision; raises EvalError when it is not a
// finite number within the single-precision range. `what` names the value.
float ToSingle(double value, std::string_view what);

// The value itself; raises EvalError when a double computation overflowed.
double Finite(double value, std::string_view what);

// numerator / denominator; raises EvalError when the denominator is 0 or the
// quotient overflows.
double Divide(double numerator, double denominator, std::string_view what);

// A canvas point whose coordinates are given to the canvas in single
// precision, as every drawing operation takes them.
Point SinglePoint(double x, double y, std::string_view what);

}  // namespace ballplate
