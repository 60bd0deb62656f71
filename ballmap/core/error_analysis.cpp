/*
 * Compares each measured sphere centre with its nominal one, keeping the deviations, the largest
 * radial deviation and the largest form value. From these, the vector length of VAR.txt and the
 * sheet factor, it derives the scale at which deviation vectors are drawn and their caption.
 * Values that overflow or do not fit single precision raise EvalError through Finite and ToSingle.
 */
#include "error_analysis.h"

#include <cmath>

#include "checked_arithmetic.h"
#include "eval_error.h"
#include "number_text.h"
#include "var_file.h"

namespace ballplate::ballmap {

// Piecewise: v = 0.5 gives 0.3 and v = 2 gives 1; values at or below 0 pass through unchanged.
double VectorLength(double v) {
  if (v <= 0.2) return v;
  if (v <= 1) return v - 0.2;
  return 1;
}

ErrorAnalysis AnalyseErrors(const NominalSpheres& nominal, const MeasuredPositions& measured,
                            std::string_view mon_factor, double sheet_factor) {
  ErrorAnalysis out;
  // Sphere numbers index the arrays directly, so slot 0 is not read here.
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    const auto i = static_cast<size_t>(sphere);
    const std::string what = "sphere " + std::to_string(sphere) + ": ";
    out.DevX[i] = Finite(measured.MeasX[i] - nominal.NomX[i], what + "X deviation");
    out.DevY[i] = ToSingle(measured.MeasY[i] - nominal.NomY[i], what + "Y deviation");
    // The square of DevY is rounded to single precision; the rest is double.
    const float dev_y_squared =
        ToSingle(static_cast<double>(out.DevY[i]) * out.DevY[i], what + "square of the Y deviation");
    const double r = std::sqrt(
        Finite(dev_y_squared + out.DevX[i] * out.DevX[i], what + "radial deviation"));
    out.DevRad[i] = r;
    // The strict comparison keeps the first sphere on ties; since DevRadMax starts at -1, sphere 1
    // is taken even when its deviation is 0.
    if (r > out.DevRadMax) {
      out.DevRadMax = r;
      out.DevRadMaxSphere = sphere;
    }
    const double form_um = Finite(1000 * measured.MeasForm[i], what + "form value in µm");
    if (form_um > out.MeasFormMaxUm) out.MeasFormMaxUm = form_um;
  }

  const double report_cm = 10 * sheet_factor;
  out.ScaleBarLen = ToSingle(report_cm, "scale bar length");

  const double length =
      VectorLength(VarNumber(mon_factor, var_line::kMonFactor, "vector length"));

  // Checked before the vector scale divides by DevRadMax.
  if (out.DevRadMax == 0) {
    throw EvalError(
        "every measured centre equals its nominal one: the largest deviation is 0, and the "
        "vector scale divides by it");
  }
  // With sheet_factor 1, length 0.3 and a largest deviation of 0.003 mm: 0.3 × (10 / 0.003) = 1000
  // canvas mm per mm.
  out.VecScale = ToSingle(length * (report_cm / out.DevRadMax), "vector scale");

  if (length == 0) {
    FailInVar(var_line::kMonFactor, "vector length " + Quoted(mon_factor) +
                              " draws no vector, and the scale's caption divides by it");
  }
  // With the same numbers: 1000 × (0.003 / 0.3) = 10 µm per report centimetre, rounded half-even
  // to one decimal.
  out.ScaleUm = RoundHalfEven(Finite(1000 * (out.DevRadMax / length), "vector scale caption"), 1);
  return out;
}

std::optional<Warning> LargeDeviationWarning(const ErrorAnalysis& analysis, char decimal_mark) {
  constexpr double kLargeMm = 1;
  // Written negated, so a NaN deviation also gives no warning.
  if (!(analysis.DevRadMax > kLargeMm)) return std::nullopt;
  return Warning{"large-deviation", std::string(kMeasuredPositionsFile), analysis.DevRadMaxSphere,
                 "sphere " + std::to_string(analysis.DevRadMaxSphere) + " deviates by " +
                     FormatNumber(RoundHalfEven(1000 * analysis.DevRadMax, 2), decimal_mark) +
                     " µm, more than 1 mm: a unit or number-format fault is likely"};
}

std::string ScaleCaption(double micrometres, char decimal_mark) {
  return "1 cm = " + FormatNumber(micrometres, decimal_mark, 15) + " µm";
}

}  // namespace ballplate::ballmap
