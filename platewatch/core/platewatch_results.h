// Platewatch's results as data: the verdict of every pair against the
// permitted error, the JSON results and the human summary.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chart_scales.h"
#include "csv_writer.h"
#include "decision_rule.h"
#include "deviations.h"
#include "json_writer.h"
#include "measured_distances.h"
#include "monitoring_plot.h"
#include "pair_sequence.h"
#include "plate_temperature.h"
#include "var_file.h"

namespace ballplate::platewatch {

// The permitted length error A + L/K at the distance L (mm), in µm.
double PermittedError(double mpe_a, double mpe_k, double distance);

// A and K when both are numbers that make a permitted error (UsableLimits):
// only then is there a verdict.
struct PermittedLimits {
  double mpe_a = 0, mpe_k = 0;
};
std::optional<PermittedLimits> PermittedLimitsOf(const VarFile& var);

// The verdict of a run's pairs against A + L/K, made once (JudgePairs) and
// read by the summary, the JSON, the CSV, the history and the page.
struct PairVerdicts {
  size_t pair_count = 0;
  // A and K when both are usable: only then is there a verdict, and the
  // counts and indices below are set.
  std::optional<PermittedLimits> limits;
  bool judged = false;
  // Within: |deviation| <= A + L/K, a deviation equal to it (as shown)
  // within.
  size_t within = 0;
  // The pairs outside: index along the sequence, i and j; in its order.
  struct Outside {
    size_t k = 0;
    long i = 0, j = 0;
  };
  std::vector<Outside> outside;
  // The largest absolute deviation, the first pair with it; none without pairs.
  struct Largest {
    long i = 0, j = 0;
    float deviation_um = 0;
  };
  std::optional<Largest> largest;
  // The decision of every pair by the lab's rule, when judged: the counts,
  // and the pairs that do not simply conform, in the order of the sequence.
  DecisionRule rule;
  DecisionCounts decisions;
  struct Undecided {
    size_t k = 0;
    Decision decision = Decision::kConforms;
  };
  std::vector<Undecided> not_conforming;

  // The permitted error at a measured distance (mm), in µm; only when judged.
  double PermittedAt(double distance) const {
    return PermittedError(limits->mpe_a, limits->mpe_k, distance);
  }
  // Whether the pair at index k along the sequence is within; only when
  // judged.
  bool Within(size_t k) const;
  // Whether there is a check's verdict: judged, and a pair at least.
  bool HasVerdict() const { return judged && decisions.Total() > 0; }
  // The decision on the pair at index k; only when judged.
  Decision DecisionAt(size_t k) const;
};

PairVerdicts JudgePairs(const PairSequence& sequence, const MeasuredDistances& measured,
                        const Deviations& deviations, std::optional<PermittedLimits> limits,
                        const DecisionRule& rule = {});

// What platewatch's results are written from: what the steps returned, as
// far as they got.
struct PlatewatchData {
  VarFile var;
  PairSequence sequence;
  MeasuredDistances measured;
  Deviations deviations;                // with the nominal distances kept
  std::optional<PairVerdicts> verdicts;  // once the deviations are computed
  std::optional<ChartScales> chart;      // once the chart is scaled
  std::optional<PlateTemperature> temperature;  // the correction to 20 °C
};

// The value of the JSON's "results" once the deviations are computed ({}
// before): mode, CountN, A and K; per pair i, j, nominal and measured
// distance, deviation, permitted error and the verdict; the counts within and
// outside with the pairs outside; the monitoring factor and the title; the
// chart's scales and axis values once computed. Values that the run's texts
// cannot give (A or K not a number, K = 0, no monitoring factor, no chart)
// are null. Keys in alphabetical order, pairs in the order of the sequence.
void WritePlatewatchResults(JsonWriter& json, const PlatewatchData& data, char decimal_mark);

// The CSV: a header row, then a row per pair once the deviations are
// computed; the permitted error and the verdict are empty when A or K is not
// usable.
void WritePlatewatchCsv(CsvWriter& csv, const PlatewatchData& data);

// "45 pairs: 44 within +-(A + L/K), 1 outside: 3 TO 7" and the largest
// deviation with its pair.
std::vector<std::string> PlatewatchSummary(const PairVerdicts& verdicts, char decimal_mark);

}  // namespace ballplate::platewatch
