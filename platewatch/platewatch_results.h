// Platewatch's results as data: the verdict of every pair against the
// permitted error, the JSON results and the human summary.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "deviations.h"
#include "measured_distances.h"
#include "monitoring_plot.h"
#include "pair_sequence.h"
#include "var_file.h"

namespace ballplate::platewatch {

// The permitted length error A + L/K at the distance L (mm), in µm.
double PermittedError(double mpe_a, double mpe_k, double distance);

// Whether a deviation lies within the permitted error: |dev| <= A + L/K; a
// deviation equal to the permitted error counts as within.
bool WithinLimit(double deviation_um, double permitted_um);

// A and K when both are numbers and K is not 0: only then is there a verdict.
struct PermittedLimits {
  double mpe_a = 0, mpe_k = 0;
};
std::optional<PermittedLimits> PermittedLimitsOf(const VarFile& var);

// The verdict of a run's pairs.
struct PairVerdicts {
  size_t pair_count = 0;
  bool judged = false;  // A and K usable; the counts below only then
  size_t within = 0;
  std::vector<std::pair<long, long>> outside;  // i and j, in the order of the sequence
  // The largest absolute deviation, the first pair with it; none without pairs.
  struct Largest {
    long i = 0, j = 0;
    float deviation_um = 0;
  };
  std::optional<Largest> largest;
};

PairVerdicts JudgePairs(const PairSequence& sequence, const MeasuredDistances& measured,
                        const Deviations& deviations, std::optional<PermittedLimits> limits);

// The results of a run whose deviations are computed, with the nominal
// distances kept: mode, CountN, A and K; per pair i, j, nominal and measured
// distance, deviation, permitted error and the verdict; the counts within and
// outside with the pairs outside; the monitoring factor and the title.
// Values that the run's texts cannot give (A or K not a number, K = 0, no
// monitoring factor) are null. "chart" is null until ChartResults fills it.
nlohmann::json PlatewatchResults(const VarFile& var, const PairSequence& sequence,
                                 const MeasuredDistances& measured, const Deviations& deviations,
                                 const PairVerdicts& verdicts, char decimal_mark);

// The chart's scales and axis values as the page uses them.
nlohmann::json ChartResults(const ChartScales& scales, const MeasuredDistances& measured,
                            const Deviations& deviations, char decimal_mark);

// "45 pairs: 44 within +-(A + L/K), 1 outside: 3 TO 7" and the largest
// deviation with its pair.
std::vector<std::string> PlatewatchSummary(const PairVerdicts& verdicts, char decimal_mark);

}  // namespace ballplate::platewatch
