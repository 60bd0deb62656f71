// The distances between every two of the plate's spheres, measured against
// nominal, judged like a pair of the distance check: the deviation against
// the permitted error A + L/K of VAR.txt at the nominal length, by the lab's
// decision rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "decision_rule.h"
#include "json_writer.h"
#include "measured_positions.h"
#include "nominal_spheres.h"

namespace ballplate::ballmap {

struct SphereDistance {
  int i = 0, j = 0;         // i < j
  double nominal_mm = 0;    // between the nominal centres
  double measured_mm = 0;   // between the measured centres
  float deviation_um = 0;   // measured - nominal
  double permitted_um = 0;  // A + L/K at the nominal length; 0 when not judged
  Decision decision = Decision::kConforms;
};

struct SphereDistances {
  std::vector<SphereDistance> pairs;  // (1, 2), (1, 3), ..., (n-1, n)
  // A and K when both are numbers that make a permitted error
  // (UsableLimits) and there are two spheres at least; only then are the
  // pairs judged and the figures below the largest deviation set.
  std::optional<double> mpe_a_um, mpe_k;
  bool judged = false;
  // The largest |deviation| and its first pair; none without pairs.
  std::optional<SphereDistance> largest;
  double utilisation_percent = 0;  // the largest |deviation| / permitted error, in %
  std::vector<size_t> outside;     // indices of the pairs outside A + L/K
  DecisionRule rule;
  DecisionCounts decisions;
};

// The distances between spheres 1 to `spheres`; A and K as VAR.txt gives them
// (nothing for a text that is no number).
SphereDistances JudgeDistances(const NominalSpheres& nominal, const MeasuredPositions& measured,
                               int spheres, std::optional<double> mpe_a,
                               std::optional<double> mpe_k, const DecisionRule& rule);

// The JSON's "distances": count, the largest deviation with its pair, A, K,
// the utilisation, the pairs outside, the decision and every pair.
void WriteDistances(JsonWriter& json, const SphereDistances& distances);

// "300 distances between 25 spheres: largest deviation 1.2 µm at 3 TO 17,
// 48 % of A + L/K; 0 outside" for the summary and the footer.
std::string DistancesLine(const SphereDistances& distances, char decimal_mark);

}  // namespace ballplate::ballmap
