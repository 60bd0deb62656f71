/*
 * Each check either returns the value unchanged or throws EvalError with `what` as the prefix of
 * its message, so a bad number stops the evaluation instead of spreading infinities into the
 * drawing.
 */
#include "checked_arithmetic.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "eval_error.h"

namespace ballplate {
namespace {

// Seven significant digits show the rejected value in the message, and 32 bytes hold any such
// text, sign and exponent included.
std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

}  // namespace

bool FitsSingle(double value) {
  return std::fabs(value) <= std::numeric_limits<float>::max();  // false for NaN too
}

float ToSingle(double value, std::string_view what) {
  if (!FitsSingle(value)) {
    throw EvalError(std::string(what) + ": " + Shown(value) + " does not fit single precision");
  }
  return static_cast<float>(value);
}

double Finite(double value, std::string_view what) {
  if (!std::isfinite(value)) throw EvalError(std::string(what) + ": the value overflows");
  return value;
}

double Divide(double numerator, double denominator, std::string_view what) {
  // A zero denominator fails before dividing; a finite numerator over a tiny denominator can still
  // overflow, which Finite then catches.
  if (denominator == 0) throw EvalError(std::string(what) + ": division by zero");
  return Finite(numerator / denominator, what);
}

Point SinglePoint(double x, double y, std::string_view what) {
  return {ToSingle(x, what), ToSingle(y, what)};
}

}  // namespace ballplate
