// Platewatch's figures of a check for the history: the largest deviation,
// the utilisation of the permitted error, the mean deviation and the
// length-dependent slope; and the pair rows as the history keeps them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "history_store.h"
#include "platewatch_results.h"

namespace ballplate::platewatch {

// The least-squares line y = offset + slope x.
struct LineFit {
  double slope = 0, offset = 0;
  // The standard error of the slope; none with fewer than three points.
  std::optional<double> slope_standard_error;
};

// The line through the points (x[k], y[k]); none with fewer than two points
// or when all x are equal.
std::optional<LineFit> FitLine(const std::vector<double>& x, const std::vector<double>& y);

// The figures of a run whose deviations are judged (data.verdicts set):
// the largest |deviation|; with A and K usable the pairs outside and the
// utilisation, the largest |deviation| / (A + L/K) over the pairs in %
// (pairs whose permitted error is not above 0 left out); the mean
// deviation; and the line of the deviation (µm) over the measured length
// (m).
history::CheckFigures PlatewatchFigures(const PlatewatchData& data);

// Calls `sink` with each pair's row, in the order of the sequence.
void ForEachPairResult(const PlatewatchData& data,
                       const std::function<void(const history::PairResult&)>& sink);

}  // namespace ballplate::platewatch
