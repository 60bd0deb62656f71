/*
 * Checks how deviations are judged against the permitted error A + L/K: the boundary rule of
 * AtMost, then JudgePairs and PlatewatchSummary on three pairs in pair mode, and the fallback
 * where A or K cannot be used and only the largest deviation is reported.
 */
#include "platewatch_results.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ballplate::platewatch {
namespace {

TEST(PlatewatchResults, WithinLimitCountsTheBoundaryAsWithin) {
  // At the deviation's single precision: 2.5000001 is the float 2.5.
  struct Case {
    // Single precision on purpose: 2.5000001f rounds to the float 2.5 and counts as within, while
    // 2.5000003f rounds above 2.5 and is outside.
    float dev;
    double permitted;
    bool within;
  } cases[] = {{2.5f, 2.5, true},       {-2.5f, 2.5, true},  {2.5000001f, 2.5, true},
               {2.5000003f, 2.5, false}, {-2.51f, 2.5, false}, {0, 1.5, true}, {0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev);
    EXPECT_EQ(AtMost(c.dev, c.permitted), c.within);
  }
  // A + L/K with L = 480 and K = 400: 1.5 + 1.2 = 2.7 µm.
  EXPECT_DOUBLE_EQ(PermittedError(1.5, 400, 480), 2.7);
}

// Three spheres, A = 1.5 µm and K = 400: 1.75 µm are permitted at 100 mm,
// 2 µm at 200 mm.
TEST(PlatewatchResults, VerdictsAndSummary) {
  const PairSequence sequence = PairModeSequence(3);
  const MeasuredDistances measured{{100, 200, 100}, 200};
  Deviations deviations;
  deviations.Dev = {1.75f, -2.5f, 0.5f};
  deviations.DevMin = -2.5f;
  deviations.DevMax = 1.75f;
  auto var = [](const char* mpe_a, const char* mpe_k) {
    return VarFile{.MpeA = mpe_a, .MpeK = mpe_k};
  };

  // At 100 mm the limit is 1.5 + 0.25 = 1.75 µm, at 200 mm 1.5 + 0.5 = 2 µm; pair 1 TO 3 has
  // |-2.5| > 2 and is outside, pair 1 TO 2 has exactly 1.75 and counts as within.
  const PairVerdicts verdicts =
      JudgePairs(sequence, measured, deviations, PermittedLimitsOf(var("1.5", "400")));
  EXPECT_TRUE(verdicts.judged);
  EXPECT_EQ(verdicts.pair_count, 3u);
  EXPECT_EQ(verdicts.within, 2u);  // 1 TO 2 lies on the limit
  ASSERT_EQ(verdicts.outside.size(), 1u);
  // The outside pair is the second of the sequence (k = 1), spheres 1 and 3.
  EXPECT_EQ(verdicts.outside[0].k, 1u);
  EXPECT_EQ(std::make_pair(verdicts.outside[0].i, verdicts.outside[0].j), std::make_pair(1L, 3L));
  EXPECT_EQ(std::vector<bool>({verdicts.Within(0), verdicts.Within(1), verdicts.Within(2)}),
            std::vector<bool>({true, false, true}));
  EXPECT_DOUBLE_EQ(verdicts.PermittedAt(200), 2);
  // The decimal mark given here is the one used in the deviation, so ',' prints -2,5.
  EXPECT_EQ(PlatewatchSummary(verdicts, ','),
            (std::vector<std::string>{"3 pairs: 2 within ±(A + L/K), 1 outside: 1 TO 3",
                                      "verdict: does not conform by simple acceptance (|E| <= "
                                      "MPE); 2 conform, 0 inconclusive, 1 do not conform",
                                      "largest deviation -2,5 µm at 1 TO 3"}));
  // One within and none outside: the count reads "1 pair" and no pair list follows "0 outside".
  PairVerdicts one = verdicts;
  one.pair_count = 1;
  one.within = 1;
  one.outside.clear();
  EXPECT_EQ(PlatewatchSummary(one, '.').front(), "1 pair: 1 within ±(A + L/K), 0 outside");

  // A or K not a number, or K = 0: no verdict, but still the largest
  // deviation.
  const std::pair<const char*, const char*> unusable[] = {
      {"x", "400"}, {"1.5", ""}, {"1.5", "0"}, {"1.5", "-0"}};
  // Neither "0" nor "-0" gives a usable K, and an empty K is no number.
  for (const auto& [mpe_a, mpe_k] : unusable) {
    SCOPED_TRACE(std::string(mpe_a) + " " + mpe_k);
    const auto limits = PermittedLimitsOf(var(mpe_a, mpe_k));
    EXPECT_FALSE(limits.has_value());
    const PairVerdicts none = JudgePairs(sequence, measured, deviations, limits);
    EXPECT_FALSE(none.judged);
    EXPECT_EQ(PlatewatchSummary(none, '.'),
              (std::vector<std::string>{"3 pairs; no verdict: A or K is not usable",
                                        "largest deviation -2.5 µm at 1 TO 3"}));
  }
}

}  // namespace
}  // namespace ballplate::platewatch
