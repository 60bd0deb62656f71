#include "checked_arithmetic.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "eval_error.h"

namespace ballplate {
namespace {

std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

[[noreturn]] void Fault(std::string_view what, FaultWording wording, std::string_view label,
                        std::string_view sentence) {
  if (wording == FaultWording::kSentence) throw EvalError(std::string(what) + " " + std::string(sentence));
  throw EvalError(std::string(what) + ": " + std::string(label));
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

double Finite(double value, std::string_view what, FaultWording wording) {
  if (!std::isfinite(value)) Fault(what, wording, "the value overflows", "overflows");
  return value;
}

double Divide(double numerator, double denominator, std::string_view what, FaultWording wording) {
  if (denominator == 0) Fault(what, wording, "division by zero", "divides by zero");
  return Finite(numerator / denominator, what, wording);
}

}  // namespace ballplate
