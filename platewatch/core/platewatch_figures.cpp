/*
 * Derives history figures and per-pair rows from PlatewatchData. The figures are the largest and
 * mean deviation, the count outside, a least-squares line of deviation in µm over length in m, and
 * the utilisation: the largest |deviation| as a percentage of the permitted error. Both entry
 * points give nothing beyond defaults without verdicts. Index k follows the pair sequence, so
 * MeasDist, Dev and NomDist are read at the same k.
 */
#include "platewatch_figures.h"

#include <cmath>

namespace ballplate::platewatch {

std::optional<LineFit> FitLine(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  // A line needs at least two points, and the two lists must match in length.
  if (n < 2 || y.size() != n) return std::nullopt;
  double mean_x = 0, mean_y = 0;
  for (size_t k = 0; k < n; ++k) {
    mean_x += x[k];
    mean_y += y[k];
  }
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  // Sums about the means: the lengths of a plate lie far from 0.
  double sxx = 0, sxy = 0;
  for (size_t k = 0; k < n; ++k) {
    sxx += (x[k] - mean_x) * (x[k] - mean_x);
    sxy += (x[k] - mean_x) * (y[k] - mean_y);
  }
  // One length alone (summed about a mean that rounding moves) gives no line.
  bool one_length = true;
  for (double value : x) one_length = one_length && value == x[0];
  if (one_length || sxx == 0) return std::nullopt;
  LineFit fit;
  fit.slope = sxy / sxx;
  fit.offset = mean_y - fit.slope * mean_x;
  // The standard error uses n - 2 degrees of freedom, so with two points it keeps its default.
  // Example: x {1, 2, 3}, y {1, 3, 2} gives slope 0.5, offset 1, residuals 1.5, and error sqrt(1.5
  // / 1 / 2) ≈ 0.87.
  if (n > 2) {
    double residuals = 0;
    for (size_t k = 0; k < n; ++k) {
      const double r = y[k] - (fit.offset + fit.slope * x[k]);
      residuals += r * r;
    }
    fit.slope_standard_error = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
  }
  return fit;
}

history::CheckFigures PlatewatchFigures(const PlatewatchData& data) {
  history::CheckFigures figures;
  if (!data.verdicts) return figures;
  const PairVerdicts& verdicts = *data.verdicts;
  figures.pair_count = static_cast<long>(verdicts.pair_count);
  // The largest deviation is stored as a magnitude, without its sign.
  if (verdicts.largest) figures.largest_deviation_um = std::fabs(verdicts.largest->deviation_um);
  if (verdicts.judged) {
    figures.pairs_outside = static_cast<long>(verdicts.pair_count - verdicts.within);
  }
  const size_t n = verdicts.pair_count;
  if (n == 0) return figures;
  std::vector<double> length_m(n), deviation_um(n);
  double sum = 0;
  std::optional<double> utilisation;
  for (size_t k = 0; k < n; ++k) {
    const double meas = data.measured.MeasDist[k];
    const double dev = data.deviations.Dev[k];
    // Lengths go from mm to m, so the fitted slope is in µm per m.
    length_m[k] = meas / 1000;
    deviation_um[k] = dev;
    sum += dev;
    if (verdicts.judged) {
      const double permitted = verdicts.PermittedAt(meas);
      // A permitted error of 0 or less is skipped, so nothing divides by zero. When no pair
      // qualifies, the utilisation stays empty.
      if (permitted > 0) {
        const double share = std::fabs(dev) / permitted * 100;
        // Example: a deviation of -3 µm where 4 µm are permitted gives 75.
        if (!utilisation || share > *utilisation) utilisation = share;
      }
    }
  }
  figures.utilisation_percent = utilisation;
  figures.mean_deviation_um = sum / static_cast<double>(n);
  if (const std::optional<LineFit> fit = FitLine(length_m, deviation_um)) {
    figures.slope_um_per_m = fit->slope;
    figures.slope_offset_um = fit->offset;
    figures.slope_standard_error_um_per_m = fit->slope_standard_error;
  }
  return figures;
}

void ForEachPairResult(const PlatewatchData& data,
                       const std::function<void(const history::PairResult&)>& sink) {
  if (!data.verdicts) return;
  const PairVerdicts& verdicts = *data.verdicts;
  // The index k counts pairs in ForEachPair's order. One row is reused, so without judgement
  // permitted_um and within keep their defaults on every row.
  size_t k = 0;
  history::PairResult row;
  ForEachPair(data.sequence, [&](long i, long j) {
    row.i = i;
    row.j = j;
    row.measured_mm = data.measured.MeasDist[k];
    row.nominal_mm = data.deviations.NomDist[k];
    row.deviation_um = data.deviations.Dev[k];
    if (verdicts.judged) {
      row.permitted_um = verdicts.PermittedAt(row.measured_mm);
      row.within = verdicts.Within(k);
    }
    sink(row);
    ++k;
  });
}

}  // namespace ballplate::platewatch
