// The error analysis: deviations of the measured sphere centres from the
// nominal ones, the largest deviation and form value, and the scale at which
// the deviation vectors are drawn.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_arrays.h"
#include "warning.h"

namespace ballplate::ballmap {

struct ErrorAnalysis {
  SphereValues DevX{};   // MeasX - NomX, mm
  SphereSingles DevY{};  // MeasY - NomY, mm, stored in single precision
  SphereValues DevRad{}; // radial deviation, mm
  double DevRadMax = -1;       // largest radial deviation, mm
  int DevRadMaxSphere = 0;     // the first sphere with the largest deviation
  double MeasFormMaxUm = -1;   // largest form value, µm; -1 when none is above -1 µm
  float ScaleBarLen = 0;       // one report centimetre: 10 x SheetFactor canvas mm
  float VecScale = 0;          // canvas mm per mm of deviation
  double ScaleUm = 0;          // µm of deviation that one report centimetre of vector stands for
};

// The drawn length L, in report centimetres, of the largest deviation for the
// vector length v of VAR.txt: v up to 0.2, v - 0.2 up to 1, and 1 above.
double VectorLength(double v);

// Computes the analysis. `mon_factor` is the text of VAR.txt's line 21.
// Raises EvalError when it is not a number or is 0, when the largest
// deviation is 0, and when a value overflows or does not fit single
// precision where it is stored so.
ErrorAnalysis AnalyseErrors(const NominalSpheres& nominal, const MeasuredPositions& measured,
                            std::string_view mon_factor, double sheet_factor);

// A warning ("large-deviation") when the largest radial deviation is beyond
// 1 mm: a unit or number-format fault is likely.
std::optional<Warning> LargeDeviationWarning(const ErrorAnalysis& analysis, char decimal_mark);

// "1 cm = <micrometres> µm", the number in short form with `decimal_mark`.
std::string ScaleCaption(double micrometres, char decimal_mark);

}  // namespace ballplate::ballmap
