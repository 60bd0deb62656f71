/*
 * Derives the chart's scales from the largest distance, the deviation extremes, the permitted
 * error A + L/K and the sheet factor. Each step goes through the checked arithmetic, so a zero
 * divisor or an out-of-range value raises a fault that names the chart's quantity.
 */
#include "chart_scales.h"

#include <cmath>
#include <string>

#include "checked_arithmetic.h"

namespace ballplate::platewatch {
namespace {

// The chart's faults read "the chart's limit (L/K) divides by zero".
double Finite(double value, const char* what) {
  return ballplate::Finite(value, std::string("the chart's ") + what, FaultWording::kSentence);
}

double Divide(double numerator, double denominator, const char* what) {
  return ballplate::Divide(numerator, denominator, std::string("the chart's ") + what,
                           FaultWording::kSentence);
}

}  // namespace

ChartScales ComputeChartScales(double dist_max, float dev_min, float dev_max, double mpe_a,
                               double mpe_k, double sheet_factor) {
  ChartScales s;
  double axis_length = Finite(dist_max + 20, "distance axis");
  s.DistScale = Divide(kChartWidth - 30, axis_length, "distance scale");
  // With A = 2, K = 300 and DistMax = 500, the axis length is 520 and the limit is 2 + 520/300 ≈
  // 3.73 µm, so LimitSpan ≈ 7.47.
  s.LimitSpan = Finite(2 * (mpe_a + Divide(axis_length, mpe_k, "limit (L/K)")), "limit");
  double limit = s.LimitSpan / 2;
  // A deviation of 5 µm passes that 3.73 limit, so the top becomes 5.2; otherwise the axis ends
  // exactly at the limit.
  s.DevTop = dev_max > limit ? dev_max + 0.2 : limit;
  s.DevBottom = dev_min < -limit ? dev_min - 0.2 : -limit;
  s.DevRange = Finite(s.DevTop - s.DevBottom, "deviation range");
  s.DevScale = ToSingle(
      Divide(kChartHeight - 10, Finite(s.DevRange * sheet_factor, "deviation range"),
             "deviation scale"),
      "the chart's deviation scale");
  // On a symmetric axis the bracket is zero and the zero line sits at mid-height, 69 mm.
  s.ChartZeroY = Finite(kChartHeight / 2.0 + (s.DevRange / 2 + s.DevBottom) * s.DevScale,
                        "zero line");
  return s;
}

}  // namespace ballplate::platewatch
