/*
 * Builds an individuals control chart from values in time order: moving ranges first, then the
 * baseline's centre and limits, the EWMA with its widening limits, a two-sided tabular CUSUM, and
 * last one pass that applies every run rule to each point. Signals are appended point by point
 * and, within a point, in the order of the Rule enumerators. Everything after the moving ranges
 * needs at least two baseline points; with fewer the chart returns with has_limits false and no
 * signals. RuleName and RuleText give each rule its short name and its line for a reader.
 */
#include "control_chart.h"

#include <algorithm>
#include <cmath>

namespace ballplate::trend {

std::string_view RuleName(Rule rule) {
  switch (rule) {
    case Rule::kBeyondLimits: return "beyond-limits";
    case Rule::kMovingRange: return "moving-range";
    case Rule::kNineOneSide: return "nine-one-side";
    case Rule::kSixTrend: return "six-trend";
    case Rule::kTwoOfThree: return "two-of-three";
    case Rule::kFourOfFive: return "four-of-five";
    case Rule::kEwma: return "ewma";
    case Rule::kCusum: return "cusum";
    case Rule::kOutsidePermitted: return "outside-permitted";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string_view RuleText(Rule rule) {
  switch (rule) {
    case Rule::kBeyondLimits: return "point beyond the control limits";
    case Rule::kMovingRange: return "moving range above its limit";
    case Rule::kNineOneSide: return "nine in a row on one side of the centre line";
    case Rule::kSixTrend: return "six in a row rising or falling";
    case Rule::kTwoOfThree: return "two of three beyond two sigma on one side";
    case Rule::kFourOfFive: return "four of five beyond one sigma on one side";
    case Rule::kEwma: return "EWMA beyond its limits";
    case Rule::kCusum: return "CUSUM beyond its decision interval";
    case Rule::kOutsidePermitted: return "outside the permitted error";
  }
  return "?";
}

namespace {

// Shewhart's constants for moving ranges of two: d2 and D4; 3 / d2 = 2.66.
constexpr double kD2 = 1.128;
// 3 / 1.128 = 2.6596, rounded to 2.66.
constexpr double kIndividualsFactor = 2.66;
constexpr double kD4 = 3.267;

// The side (+1 above, -1 below) on which at least `need` of the `window`
// points ending at i lie beyond centre ± k sigma, point i among them; 0 when
// on neither.
int ZonePattern(const ControlChart& c, size_t i, size_t window, size_t need, double k,
                double tolerance) {
  // A window that would begin before the first point cannot hold the pattern: window 3 at i = 1
  // gives 0.
  if (i + 1 < window) return 0;
  for (int side : {1, -1}) {
    auto beyond = [&](size_t j) { return side * (c.values[j] - c.centre) > k * c.sigma + tolerance; };
    // Point i must itself lie beyond, so the signal falls on the point that completes the pattern,
    // not on each point inside it.
    if (!beyond(i)) continue;
    size_t count = 0;
    for (size_t j = i + 1 - window; j <= i; ++j) count += beyond(j) ? 1 : 0;
    if (count >= need) return side;
  }
  return 0;
}

}  // namespace

ControlChart ComputeControlChart(std::vector<double> values, size_t baseline_begin,
                                 size_t baseline_end, const ChartSettings& settings) {
  ControlChart c;
  c.values = std::move(values);
  const size_t n = c.values.size();
  // Clamping keeps the baseline inside the values: an end of 50 with 30 values becomes 30, and a
  // begin past the end leaves an empty baseline.
  c.baseline_end = std::min(baseline_end, n);
  c.baseline_begin = std::min(baseline_begin, c.baseline_end);

  c.moving_ranges.assign(n, std::nullopt);
  for (size_t i = 1; i < n; ++i) c.moving_ranges[i] = std::fabs(c.values[i] - c.values[i - 1]);

  const size_t base_n = c.baseline_end - c.baseline_begin;
  // One baseline point has no moving range to average, so mean_mr would divide by zero.
  if (base_n < 2) return c;
  c.has_limits = true;
  double sum = 0;
  for (size_t i = c.baseline_begin; i < c.baseline_end; ++i) sum += c.values[i];
  c.centre = sum / static_cast<double>(base_n);
  double mr_sum = 0;
  // Starts at begin + 1 so that the range reaching back before the baseline is left out; base_n
  // values give base_n - 1 ranges.
  for (size_t i = c.baseline_begin + 1; i < c.baseline_end; ++i) mr_sum += *c.moving_ranges[i];
  c.mean_mr = mr_sum / static_cast<double>(base_n - 1);
  c.sigma = c.mean_mr / kD2;
  c.ucl = c.centre + kIndividualsFactor * c.mean_mr;
  c.lcl = c.centre - kIndividualsFactor * c.mean_mr;
  c.mr_ucl = kD4 * c.mean_mr;

  const double lambda = settings.lambda;
  c.ewma.resize(n);
  c.ewma_ucl.resize(n);
  c.ewma_lcl.resize(n);
  // With lambda 0.2 and L 3, decay is 0.64 at i = 0, so half is 3 sigma x sqrt(0.2 / 1.8 x 0.36) =
  // 0.6 sigma, widening towards sigma as decay falls to 0.
  double z = c.centre;
  double decay = 1;  // (1 - lambda)^(2i)
  for (size_t i = 0; i < n; ++i) {
    z = lambda * c.values[i] + (1 - lambda) * z;
    decay *= (1 - lambda) * (1 - lambda);
    const double half = settings.ewma_l * c.sigma * std::sqrt(lambda / (2 - lambda) * (1 - decay));
    c.ewma[i] = z;
    c.ewma_ucl[i] = c.centre + half;
    c.ewma_lcl[i] = c.centre - half;
  }

  const double allowance = settings.cusum_k * c.sigma;
  c.cusum_h = settings.cusum_h * c.sigma;
  c.cusum_upper.resize(n);
  c.cusum_lower.resize(n);
  c.cusum_upper_start.resize(n);
  c.cusum_lower_start.resize(n);
  double upper = 0, lower = 0;
  size_t upper_start = 0, lower_start = 0;
  for (size_t i = 0; i < n; ++i) {
    // The start is taken before the update: a sum that was 0 before point i begins a new run at i.
    if (upper == 0) upper_start = i;
    if (lower == 0) lower_start = i;
    upper = std::max(0.0, c.values[i] - c.centre - allowance + upper);
    lower = std::max(0.0, c.centre - allowance - c.values[i] + lower);
    c.cusum_upper[i] = upper;
    c.cusum_lower[i] = lower;
    // While the sum stays at 0, the start is i + 1, an empty run.
    c.cusum_upper_start[i] = upper > 0 ? upper_start : i + 1;
    c.cusum_lower_start[i] = lower > 0 ? lower_start : i + 1;
  }

  // The mean of equal values may differ from them in the last bit: closer
  // than this, a value counts as on a line, not beyond it.
  const double tolerance = 1e-9 * std::max({std::fabs(c.centre), c.mean_mr, 1e-300});
  int side_run = 0;   // points in a row above (> 0) or below (< 0) the centre
  int trend_run = 0;  // rises (> 0) or falls (< 0) in a row
  for (size_t i = 0; i < n; ++i) {
    const double x = c.values[i];
    auto flag = [&](Rule rule, int side) { c.signals.push_back({i, rule, side}); };
    if (x > c.ucl + tolerance) flag(Rule::kBeyondLimits, 1);
    if (x < c.lcl - tolerance) flag(Rule::kBeyondLimits, -1);
    if (c.moving_ranges[i] && *c.moving_ranges[i] > c.mr_ucl + tolerance) flag(Rule::kMovingRange, 0);

    const int side = x > c.centre + tolerance ? 1 : x < c.centre - tolerance ? -1 : 0;
    // A point on the centre resets the run; a point on the other side restarts it at ±1.
    side_run = side == 0 ? 0 : (side_run * side > 0 ? side_run + side : side);
    if (std::abs(side_run) >= 9) flag(Rule::kNineOneSide, side);

    if (i > 0) {
      const double prev = c.values[i - 1];
      const int step = x > prev ? 1 : x < prev ? -1 : 0;
      // Equal neighbours break the run; the count is of steps, so 5 steps are six points rising or
      // falling.
      trend_run = step == 0 ? 0 : (trend_run * step > 0 ? trend_run + step : step);
    }
    if (std::abs(trend_run) >= 5) flag(Rule::kSixTrend, trend_run > 0 ? 1 : -1);

    // Two of three points beyond 2 sigma, then four of five beyond 1 sigma, both on the same side.
    if (int s = ZonePattern(c, i, 3, 2, 2, tolerance)) flag(Rule::kTwoOfThree, s);
    if (int s = ZonePattern(c, i, 5, 4, 1, tolerance)) flag(Rule::kFourOfFive, s);
    if (c.ewma[i] > c.ewma_ucl[i] + tolerance) flag(Rule::kEwma, 1);
    if (c.ewma[i] < c.ewma_lcl[i] - tolerance) flag(Rule::kEwma, -1);
    if (c.cusum_upper[i] > c.cusum_h + tolerance) flag(Rule::kCusum, 1);
    if (c.cusum_lower[i] > c.cusum_h + tolerance) flag(Rule::kCusum, -1);
  }
  return c;
}

}  // namespace ballplate::trend
