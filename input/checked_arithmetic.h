// Arithmetic that fails like the evaluation's own: a division by zero, a
// result too large for a double, or a value stored in single precision that
// does not fit it raise EvalError instead of going on with infinities.
#pragma once

#include <string_view>

namespace ballplate {

// Whether the value is a finite number within the single-precision range.
bool FitsSingle(double value);

// The value rounded to single precision; raises EvalError when it is not a
// finite number within the single-precision range. `what` names the value.
float ToSingle(double value, std::string_view what);

// How a fault names the value `what`: "WHAT: the value overflows" and
// "WHAT: division by zero" (kLabel), or as a sentence, "WHAT overflows" and
// "WHAT divides by zero" (kSentence).
enum class FaultWording { kLabel, kSentence };

// The value itself; raises EvalError when a double computation overflowed.
double Finite(double value, std::string_view what, FaultWording wording = FaultWording::kLabel);

// numerator / denominator; raises EvalError when the denominator is 0 or the
// quotient overflows.
double Divide(double numerator, double denominator, std::string_view what,
              FaultWording wording = FaultWording::kLabel);

}  // namespace ballplate
