// A control chart for single values as data: the individuals chart with its
// moving ranges, the EWMA chart, and the points that the run rules flag.
// Drawing, the page, CSV and JSON only read this result.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ballplate::trend {

struct ChartSettings {
  double lambda = 0.2;  // weight of the newest value in the EWMA, 0 < lambda <= 1
  double ewma_l = 3;    // width of the EWMA limits in sigmas
  double cusum_k = 0.5;  // the CUSUM's allowance (reference value) in sigmas
  double cusum_h = 5;    // the CUSUM's decision interval in sigmas
};

// The reasons for which a point is flagged, in the order they are reported.
enum class Rule {
  kBeyondLimits,        // an individual value beyond centre ± 2.66 x mean moving range
  kMovingRange,         // a moving range above 3.267 x mean moving range
  kNineOneSide,         // nine in a row on one side of the centre line
  kSixTrend,            // six in a row steadily rising or falling
  kTwoOfThree,          // two of three beyond two sigma on one side
  kFourOfFive,          // four of five beyond one sigma on one side
  kEwma,                // the EWMA beyond its limits
  kCusum,               // a CUSUM sum beyond its decision interval
  kOutsidePermitted,    // a pair or sphere outside its permitted error
};

// "beyond-limits", "moving-range", "nine-one-side", "six-trend",
// "two-of-three", "four-of-five", "ewma", "cusum", "outside-permitted".
std::string_view RuleName(Rule rule);
// One line for a reader of the page: "point beyond the control limits".
std::string_view RuleText(Rule rule);

struct ChartSignal {
  size_t index = 0;  // the point that completes the pattern
  Rule rule = Rule::kBeyondLimits;
  // Which way the pattern points: +1 above the centre or rising, -1 below
  // or falling, 0 for a moving range, which has no side.
  int side = 0;
  bool operator==(const ChartSignal&) const = default;
};

struct ControlChart {
  std::vector<double> values;
  size_t baseline_begin = 0, baseline_end = 0;  // the baseline points [begin, end)
  // Limits need two baseline points; without them only the values and the
  // moving ranges are known, and no rule is applied.
  bool has_limits = false;
  double centre = 0;      // mean of the baseline values
  double mean_mr = 0;     // mean moving range within the baseline
  double sigma = 0;       // mean_mr / 1.128
  double ucl = 0, lcl = 0;  // centre ± 2.66 x mean_mr
  double mr_ucl = 0;        // 3.267 x mean_mr
  // moving_ranges[i] = |values[i] - values[i-1]|; none for the first point.
  std::vector<std::optional<double>> moving_ranges;
  // z_i = lambda x_i + (1 - lambda) z_(i-1), z_0 = centre; with its limits
  // centre ± L sigma sqrt(lambda / (2 - lambda) (1 - (1 - lambda)^(2i))).
  std::vector<double> ewma, ewma_ucl, ewma_lcl;
  // Tabular CUSUM with K = k sigma, H = h sigma:
  // C+_i = max(0, x_i - centre - K + C+_(i-1)), C-_i = max(0, centre - K - x_i + C-_(i-1)),
  // both 0 before the first point; a signal where either exceeds H. A sum
  // is never reset after a signal. cusum_*_start[i] is the first point of
  // the run of non-zero sums that ends at i (i + 1 where the sum is 0): where
  // a shift that the sum shows most likely began.
  double cusum_h = 0;
  std::vector<double> cusum_upper, cusum_lower;
  std::vector<size_t> cusum_upper_start, cusum_lower_start;
  std::vector<ChartSignal> signals;  // by point, then by rule
};

// The chart of `values` (in time order) with the baseline [begin, end),
// clamped to the values. Pure; never throws for finite values.
ControlChart ComputeControlChart(std::vector<double> values, size_t baseline_begin,
                                 size_t baseline_end, const ChartSettings& settings);

}  // namespace ballplate::trend
