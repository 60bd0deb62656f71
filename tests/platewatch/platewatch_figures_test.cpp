#include "platewatch_figures.h"

#include <gtest/gtest.h>

#include <vector>

namespace ballplate::platewatch {
namespace {

TEST(PlatewatchFigures, LineThroughPointsWorkedOutByHand) {
  // y = 0.06 + 10 x with residuals 0.14, -0.16, 0.04, -0.16, 0.14: the sum
  // of their squares is 0.092, Sxx = 0.1, so the slope's standard error is
  // sqrt(0.092 / 3 / 0.1).
  const auto fit = FitLine({0.1, 0.2, 0.3, 0.4, 0.5}, {1.2, 1.9, 3.1, 3.9, 5.2});
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->slope, 10, 1e-12);
  EXPECT_NEAR(fit->offset, 0.06, 1e-12);
  ASSERT_TRUE(fit->slope_standard_error);
  EXPECT_NEAR(*fit->slope_standard_error, 0.553774924194539, 1e-12);

  // An exact line far from the origin: no error, no cancellation.
  const auto exact = FitLine({1000.1, 1000.2, 1000.3}, {-3, -2.5, -2});
  ASSERT_TRUE(exact);
  EXPECT_NEAR(exact->slope, 5, 1e-6);
  EXPECT_NEAR(*exact->slope_standard_error, 0, 1e-6);

  // Two points: a line without an error; fewer, or one length: none.
  const auto two = FitLine({0.1, 0.3}, {1, 2});
  ASSERT_TRUE(two);
  EXPECT_DOUBLE_EQ(two->slope, 5);
  EXPECT_FALSE(two->slope_standard_error);
  EXPECT_FALSE(FitLine({0.1}, {1}));
  EXPECT_FALSE(FitLine({0.2, 0.2, 0.2}, {1, 2, 3}));
}

// Three spheres, A = 1.5 µm and K = 400: 1.75 µm are permitted at 100 mm,
// 2 µm at 200 mm.
PlatewatchData ThreeSpheres(const char* mpe_k) {
  PlatewatchData data;
  data.var = VarFile{.MpeA = "1.5", .MpeK = mpe_k};
  data.sequence = PairModeSequence(3);
  data.measured = MeasuredDistances{{100, 200, 100}, 200};
  data.deviations.Dev = {1.75f, -2.5f, 0.5f};
  data.deviations.NomDist = {100.00175, 199.9975, 99.9995};
  data.verdicts =
      JudgePairs(data.sequence, data.measured, data.deviations, PermittedLimitsOf(data.var));
  return data;
}

TEST(PlatewatchFigures, FiguresOfAJudgedRun) {
  const history::CheckFigures f = PlatewatchFigures(ThreeSpheres("400"));
  EXPECT_EQ(f.pair_count, 3);
  EXPECT_EQ(f.pairs_outside, 1);
  EXPECT_EQ(f.largest_deviation_um, 2.5);
  // The largest share of the permitted error: 2.5 of 2 µm at 1 TO 3 (the
  // largest |dev| at 1 TO 2, 1.75 µm, uses 100 %).
  ASSERT_TRUE(f.utilisation_percent);
  EXPECT_DOUBLE_EQ(*f.utilisation_percent, 125);
  EXPECT_DOUBLE_EQ(*f.mean_deviation_um, -0.25 / 3);
  // Deviation over length in metres: 1.75 and 0.5 at 0.1 m, -2.5 at 0.2 m.
  EXPECT_NEAR(*f.slope_um_per_m, -36.25, 1e-9);
  EXPECT_NEAR(*f.slope_offset_um, 4.75, 1e-9);
  EXPECT_NEAR(*f.slope_standard_error_um_per_m, 10.825317547305483, 1e-9);
  EXPECT_EQ(f.largest_form_um, std::nullopt);

  // Without a usable K: no verdict, no utilisation; the rest stays.
  const history::CheckFigures unjudged = PlatewatchFigures(ThreeSpheres("0"));
  EXPECT_EQ(unjudged.pairs_outside, std::nullopt);
  EXPECT_EQ(unjudged.utilisation_percent, std::nullopt);
  EXPECT_EQ(unjudged.largest_deviation_um, 2.5);
  EXPECT_TRUE(unjudged.slope_um_per_m);
}

TEST(PlatewatchFigures, PairRowsFollowTheSequence) {
  std::vector<history::PairResult> rows;
  ForEachPairResult(ThreeSpheres("400"), [&](const history::PairResult& r) { rows.push_back(r); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].i, 1);
  EXPECT_EQ(rows[1].j, 3);
  EXPECT_EQ(rows[1].nominal_mm, 199.9975);
  EXPECT_EQ(rows[1].measured_mm, 200);
  EXPECT_EQ(rows[1].deviation_um, -2.5);
  EXPECT_DOUBLE_EQ(*rows[1].permitted_um, 2);
  EXPECT_EQ(rows[1].within, false);
  EXPECT_EQ(rows[0].within, true);  // on the limit
  EXPECT_EQ(rows[2].i, 2);

  rows.clear();
  ForEachPairResult(ThreeSpheres("x"), [&](const history::PairResult& r) { rows.push_back(r); });
  EXPECT_EQ(rows[0].permitted_um, std::nullopt);
  EXPECT_EQ(rows[0].within, std::nullopt);
}

}  // namespace
}  // namespace ballplate::platewatch
