#include "control_chart.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ballplate::trend {
namespace {

std::vector<size_t> IndicesOf(const ControlChart& chart, Rule rule) {
  std::vector<size_t> found;
  for (const ChartSignal& s : chart.signals) {
    if (s.rule == rule) found.push_back(s.index);
  }
  return found;
}

// 10, 12, 11, 13, 12: mean 11.6, moving ranges 2, 1, 2, 1, mean 1.5.
TEST(TrendControlChart, LimitsAndEwmaOfASeriesWorkedOutByHand) {
  const ControlChart c = ComputeControlChart({10, 12, 11, 13, 12}, 0, 5, {});
  ASSERT_TRUE(c.has_limits);
  EXPECT_DOUBLE_EQ(c.centre, 11.6);
  EXPECT_DOUBLE_EQ(c.mean_mr, 1.5);
  EXPECT_DOUBLE_EQ(c.sigma, 1.5 / 1.128);
  EXPECT_DOUBLE_EQ(c.ucl, 15.59);
  EXPECT_DOUBLE_EQ(c.lcl, 7.61);
  EXPECT_DOUBLE_EQ(c.mr_ucl, 4.9005);
  EXPECT_FALSE(c.moving_ranges[0].has_value());
  EXPECT_DOUBLE_EQ(*c.moving_ranges[3], 2);

  // z1 = 0.2 x 10 + 0.8 x 11.6 = 11.28, z2 = 0.2 x 12 + 0.8 x 11.28 = 11.424,
  // z3 = 0.2 x 11 + 0.8 x 11.424 = 11.3392; the first half-width is
  // 3 sigma sqrt(0.2 / 1.8 x (1 - 0.64)) = 3 sigma x 0.2.
  EXPECT_NEAR(c.ewma[0], 11.28, 1e-12);
  EXPECT_NEAR(c.ewma[1], 11.424, 1e-12);
  EXPECT_NEAR(c.ewma[2], 11.3392, 1e-12);
  EXPECT_NEAR(c.ewma_ucl[0] - c.centre, 0.6 * c.sigma, 1e-12);
  EXPECT_NEAR(c.centre - c.ewma_lcl[0], 0.6 * c.sigma, 1e-12);
  double z = c.centre;
  for (size_t i = 0; i < c.values.size(); ++i) {
    z = 0.2 * c.values[i] + 0.8 * z;
    EXPECT_NEAR(c.ewma[i], z, 1e-12) << i;
    const double half = 3 * c.sigma * std::sqrt(0.2 / 1.8 * (1 - std::pow(0.8, 2.0 * static_cast<double>(i + 1))));
    EXPECT_NEAR(c.ewma_ucl[i], c.centre + half, 1e-12) << i;
  }
  EXPECT_TRUE(c.signals.empty());
}

TEST(TrendControlChart, LambdaAndWidthOfTheEwmaAreSettable) {
  const ControlChart c = ComputeControlChart({10, 12, 11, 13, 12}, 0, 5, {0.5, 2});
  EXPECT_NEAR(c.ewma[0], 0.5 * 10 + 0.5 * 11.6, 1e-12);
  EXPECT_NEAR(c.ewma_ucl[0] - c.centre, 2 * c.sigma * std::sqrt(0.5 / 1.5 * (1 - 0.25)), 1e-12);
}

// Every rule once, and once a point short of it. The baseline 1, -1, ...
// has centre 0 and mean moving range 2: sigma 1.773, limits ±5.32, the
// moving range's limit 6.534; the pattern follows it.
TEST(TrendControlChart, EachRuleFiresOnItsPatternAndNotOnePointShort) {
  const std::vector<double> baseline{1, -1, 1, -1, 1, -1, 1, -1};
  struct Case {
    const char* name;
    std::vector<double> pattern;
    Rule rule;
    bool fires;  // at the last point of the pattern, and nowhere else
  };
  const Case cases[] = {
      {"beyond the upper limit", {5.4}, Rule::kBeyondLimits, true},
      {"just inside it", {5.3}, Rule::kBeyondLimits, false},
      {"below the lower limit", {-5.4}, Rule::kBeyondLimits, true},
      {"moving range above its limit", {-1.3, 5.3}, Rule::kMovingRange, true},
      {"moving range just below it", {-1.3, 5.2}, Rule::kMovingRange, false},
      {"nine above the centre", std::vector<double>(9, 0.5), Rule::kNineOneSide, true},
      {"eight above the centre", std::vector<double>(8, 0.5), Rule::kNineOneSide, false},
      {"nine below, one on the line", {-0.5, -0.5, -0.5, 0, -0.5, -0.5, -0.5, -0.5, -0.5},
       Rule::kNineOneSide, false},
      {"six rising", {0.6, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, Rule::kSixTrend, true},
      {"five rising", {0.6, 0.1, 0.2, 0.3, 0.4, 0.5}, Rule::kSixTrend, false},
      {"six falling", {-0.6, -0.1, -0.2, -0.3, -0.4, -0.5, -0.6}, Rule::kSixTrend, true},
      {"six with a level step", {0.6, 0.1, 0.2, 0.3, 0.3, 0.5, 0.6}, Rule::kSixTrend, false},
      {"two of three beyond 2 sigma", {3.6, 0, 3.6}, Rule::kTwoOfThree, true},
      {"the second just short of it", {3.6, 0, 3.5}, Rule::kTwoOfThree, false},
      {"two of three on both sides", {3.6, 0, -3.6}, Rule::kTwoOfThree, false},
      {"four of five beyond 1 sigma", {1.8, 1.8, 0, 1.8, 1.8}, Rule::kFourOfFive, true},
      {"three of five", {1.8, 1.8, 0, 0, 1.8}, Rule::kFourOfFive, false},
      {"EWMA over its limit after six", std::vector<double>(6, 2.5), Rule::kEwma, true},
      {"EWMA still inside after five", std::vector<double>(5, 2.5), Rule::kEwma, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = baseline;
    values.insert(values.end(), c.pattern.begin(), c.pattern.end());
    const ControlChart chart = ComputeControlChart(values, 0, baseline.size(), {});
    ASSERT_DOUBLE_EQ(chart.centre, 0);
    ASSERT_DOUBLE_EQ(chart.mean_mr, 2);
    const std::vector<size_t> expected =
        c.fires ? std::vector<size_t>{values.size() - 1} : std::vector<size_t>{};
    EXPECT_EQ(IndicesOf(chart, c.rule), expected);
  }
}

TEST(TrendControlChart, BaselineIsARangeOfThePoints) {
  // Centre and moving ranges from points 2..4 alone; the far values around
  // them are only judged.
  const ControlChart c = ComputeControlChart({100, 5, 6, 7, -100}, 1, 4, {});
  EXPECT_DOUBLE_EQ(c.centre, 6);
  EXPECT_DOUBLE_EQ(c.mean_mr, 1);
  EXPECT_EQ(IndicesOf(c, Rule::kBeyondLimits), (std::vector<size_t>{0, 4}));

  // Fewer than two baseline points: values and moving ranges, no limits, no rule.
  for (auto [begin, end] : {std::pair<size_t, size_t>{0, 1}, {3, 3}, {0, 0}}) {
    const ControlChart few = ComputeControlChart({1, 50, -50}, begin, end, {});
    EXPECT_FALSE(few.has_limits);
    EXPECT_TRUE(few.signals.empty());
    EXPECT_TRUE(few.ewma.empty());
    EXPECT_DOUBLE_EQ(*few.moving_ranges[2], 100);
  }
  // A baseline beyond the values is cut to them.
  EXPECT_EQ(ComputeControlChart({1, 2}, 0, 20, {}).baseline_end, 2u);
}

TEST(TrendControlChart, ConstantBaselineFlagsAnyChange) {
  // Mean moving range 0: limits on the centre line, so any other value is
  // beyond them; the equal values are not.
  const ControlChart c = ComputeControlChart({3, 3, 3, 3.001}, 0, 3, {});
  EXPECT_EQ(IndicesOf(c, Rule::kBeyondLimits), (std::vector<size_t>{3}));
  EXPECT_EQ(IndicesOf(c, Rule::kMovingRange), (std::vector<size_t>{3}));
  // Equal values whose mean is off in the last bit (twelve times 1.1 sum to
  // 13.200000000000003) stay on the centre line.
  const ControlChart flat = ComputeControlChart(std::vector<double>(15, 1.1), 0, 12, {});
  EXPECT_NE(flat.centre, 1.1);
  EXPECT_TRUE(flat.signals.empty());
}

// Baseline 10.564, 9.436, ...: centre 10, mean moving range 1.128, sigma 1,
// so K = 0.5 and H = 5. The baseline's sums stay at 0.064 or 0; then
// 12, 12, 11, 12, 11.5 raise C+ to 1.5, 3, 3.5, 5 (not beyond H) and 6.
TEST(TrendControlChart, CusumOfASeriesWorkedOutByHand) {
  const std::vector<double> values{10.564, 9.436, 10.564, 9.436, 12, 12, 11, 12, 11.5, 4};
  const ControlChart c = ComputeControlChart(values, 0, 4, {});
  ASSERT_NEAR(c.sigma, 1, 1e-12);
  EXPECT_NEAR(c.cusum_h, 5, 1e-12);
  const double upper[] = {0.064, 0, 0.064, 0, 1.5, 3, 3.5, 5, 6, 0};
  const double lower[] = {0, 0.064, 0, 0.064, 0, 0, 0, 0, 0, 5.5};
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(c.cusum_upper[i], upper[i], 1e-9);
    EXPECT_NEAR(c.cusum_lower[i], lower[i], 1e-9);
  }
  // The upward run began at the first 12; the sum of the last point went down.
  EXPECT_EQ(c.cusum_upper_start[8], 4u);
  EXPECT_EQ(c.cusum_upper_start[9], 10u);
  EXPECT_EQ(c.cusum_lower_start[9], 9u);
  std::vector<ChartSignal> cusum;
  for (const ChartSignal& s : c.signals) {
    if (s.rule == Rule::kCusum) cusum.push_back(s);
  }
  EXPECT_EQ(cusum, (std::vector<ChartSignal>{{8, Rule::kCusum, 1}, {9, Rule::kCusum, -1}}));

  // A wider allowance and a narrower interval: k 1, h 3. C+ = 1, 2, 2, 3, 3.5.
  ChartSettings settings;
  settings.cusum_k = 1;
  settings.cusum_h = 3;
  const ControlChart other = ComputeControlChart(values, 0, 4, settings);
  EXPECT_NEAR(other.cusum_upper[7], 3, 1e-9);
  EXPECT_EQ(IndicesOf(other, Rule::kCusum), (std::vector<size_t>{8, 9}));
}

// Each signal tells its side: above or rising +1, below or falling -1, a
// moving range 0.
TEST(TrendControlChart, SignalsTellTheirSide) {
  const std::vector<double> baseline{1, -1, 1, -1, 1, -1, 1, -1};
  auto sides = [&](std::vector<double> pattern, Rule rule) {
    std::vector<double> values = baseline;
    values.insert(values.end(), pattern.begin(), pattern.end());
    std::vector<int> found;
    for (const ChartSignal& s : ComputeControlChart(values, 0, baseline.size(), {}).signals) {
      if (s.rule == rule) found.push_back(s.side);
    }
    return found;
  };
  EXPECT_EQ(sides({-5.4}, Rule::kBeyondLimits), std::vector<int>{-1});
  EXPECT_EQ(sides({5.4}, Rule::kBeyondLimits), std::vector<int>{1});
  EXPECT_EQ(sides({-1.3, 5.3}, Rule::kMovingRange), std::vector<int>{0});
  EXPECT_EQ(sides({-0.6, -0.1, -0.2, -0.3, -0.4, -0.5, -0.6}, Rule::kSixTrend), std::vector<int>{-1});
  EXPECT_EQ(sides({3.6, 0, 3.6}, Rule::kTwoOfThree), std::vector<int>{1});
  EXPECT_EQ(sides(std::vector<double>(6, -2.5), Rule::kEwma), std::vector<int>{-1});
}

}  // namespace
}  // namespace ballplate::trend
