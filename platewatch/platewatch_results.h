// Platewatch's results as data: the JSON results and the human summary.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "deviations.h"
#include "measured_distances.h"
#include "nominal_distances.h"

namespace ballplate {
class Evaluation;
}  // namespace ballplate

namespace ballplate::platewatch {

// The permitted length error A + L/K at the distance L (mm), in µm.
double PermittedError(double mpe_a, double mpe_k, double distance);

// Whether a deviation lies within the permitted error: |dev| <= A + L/K; a
// deviation equal to the permitted error counts as within.
bool WithinLimit(double deviation_um, double permitted_um);

// The results of a run whose deviations are computed: mode, CountN, A and K;
// per pair i, j, nominal and measured distance, deviation, permitted error
// and the verdict; the counts within and outside with the pairs outside; the
// chart's scales and axis values. Values that the run's texts cannot give (A
// or K not a number, K = 0, no monitoring factor) are null.
nlohmann::json PlatewatchResults(const Evaluation& evaluation, const NominalDistances& nominal,
                                 const MeasuredDistances& measured, const Deviations& deviations);

// "45 pairs: 44 within +-(A + L/K), 1 outside: 3 TO 7" and the largest
// deviation with its pair.
std::vector<std::string> PlatewatchSummary(const nlohmann::json& results, char decimal_mark);

}  // namespace ballplate::platewatch
