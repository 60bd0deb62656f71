// Platewatch's annotated page: which pairs are outside A + L/K, their rings
// and the footer's figures.
#include "platewatch_annotation.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ballplate::platewatch {
namespace {

ChartPlan PlanWith(double mpe_a, double mpe_k) {
  ChartPlan plan;
  plan.mpe_a = mpe_a;
  plan.mpe_k = mpe_k;
  return plan;
}

// The verdicts of a chain of `dev.size()` steps, each measured at `distance`
// mm, against A = `mpe_a` µm and K = `mpe_k`.
PairVerdicts Judged(std::vector<float> dev, double mpe_a, double mpe_k,
                    std::vector<double> distance = {}) {
  MeasuredDistances measured;
  measured.MeasDist = distance.empty() ? std::vector<double>(dev.size(), 0) : distance;
  Deviations deviations;
  deviations.Dev = std::move(dev);
  return JudgePairs(ChainModeSequence(static_cast<long>(deviations.Dev.size())), measured,
                    deviations, PermittedLimits{mpe_a, mpe_k});
}

std::vector<size_t> OutsideIndices(const PairVerdicts& verdicts) {
  std::vector<size_t> indices;
  for (const auto& pair : verdicts.outside) indices.push_back(pair.k);
  return indices;
}

TEST(PlatewatchAnnotation, PairsOutsideThePermittedError) {
  // A = 1 µm, K = 1000: at 500 mm the permitted error is 1.5 µm, at 0 mm 1 µm.
  const PairVerdicts verdicts = Judged({1.5f, -1.5f, 1.5001f, -1.75f, 1.0f, -1.0625f}, 1, 1000,
                                       {500, 500, 500, 500, 0, 0});
  EXPECT_EQ(OutsideIndices(verdicts), (std::vector<size_t>{2, 3, 5}));
}

TEST(PlatewatchAnnotation, RingsAroundTheMarksOutside) {
  // The frame from y = 10.818 to 127.182 between x = 20 and 270.
  const ChartScales scales = ComputeChartScales(480, -1, 1, 1.5, 400, 1.1);
  Canvas canvas(280, 140);
  canvas.Crosses({{20, 10}, {30, 20}, {40, 30}, {50, 40}}, 1, kMarkRed);
  canvas.SetLineWidth(3);
  RingPairsOutside(canvas, Judged({0, 5, 0, -5}, 1, 1000), scales);
  EXPECT_EQ(testing::OpsText(canvas, 1),
            "circle 30.000 20.000 r 2.000 #0000c8\n"
            "circle 50.000 40.000 r 2.000 #0000c8\n");
  EXPECT_EQ(canvas.LineWidth(), 3);
  EXPECT_EQ(std::get<ArcOp>(canvas.Ops()[1]).width_px, 1);

  Canvas none(280, 140);
  none.Crosses({{20, 10}}, 1, kMarkRed);
  RingPairsOutside(none, Judged({0.5f}, 1, 1000), scales);
  EXPECT_EQ(none.Ops().size(), 1u);
}

// At ±200 µm the worst pairs lie a hair inside the frame: their rings are
// cleared inside and drawn with their marks whole over the frame line.
TEST(PlatewatchAnnotation, RingsAtTheFrameClearedInside) {
  const ChartScales s = ComputeChartScales(480, -200, 200, 1.5, 400, 1.1);
  const std::vector<Point> marks = {
      {140, s.Y(200)},     // 0.06 mm below the top edge: cross and ring reach it
      {260, s.Y(0)},       // on the zero line, within the limits
      {80, s.Y(-195)},     // 1.5 mm above the bottom edge: only its ring reaches it
      {200, s.Y(-150)},    // outside, far from the frame
  };
  Canvas canvas(280, 140);
  canvas.Crosses(marks, 1, kMarkRed);
  RingPairsOutside(canvas, Judged({200, 0, -195, -150}, 1.5, 400, {480, 240, 120, 360}), s);

  Canvas expected(280, 140);
  expected.FillDisc(marks[0].x, marks[0].y, kOutsideRingRadius, kWhite);
  expected.FillDisc(marks[2].x, marks[2].y, kOutsideRingRadius, kWhite);
  expected.Crosses({marks[0], marks[2]}, 1, kMarkRed);
  for (size_t k : {0, 2, 3}) expected.Circle(marks[k].x, marks[k].y, kOutsideRingRadius, kRingBlue);
  EXPECT_EQ(testing::OpsText(canvas, 1), expected.ToText());
}

TEST(PlatewatchAnnotation, FooterNamesTheVerdictAndTheLargestDeviation) {
  // Three spheres measured at 0 mm: 1.5 µm permitted for each pair.
  MeasuredDistances measured;
  measured.MeasDist = {0, 0, 0};
  Deviations deviations;
  deviations.Dev = {0.5f, -2.25f, 1.75f};
  const PairVerdicts verdicts =
      JudgePairs(PairModeSequence(3), measured, deviations, PermittedLimits{1.5, 1000});
  const PageFooter footer = PlatewatchFooter(PlanWith(1.5, 1000), verdicts, ',');
  EXPECT_EQ(footer.lines,
            (std::vector<std::string>{
                "A = 1,5 µm, K = 1000: a pair is within when |deviation| <= A + L/K µm at its "
                "measured distance L in mm",
                "1 of 3 pairs within A + L/K; 2 outside, ringed: 1 TO 3, 2 TO 3",
                "Largest deviation -2,25 µm at 1 TO 3"}));
  ASSERT_EQ(footer.legend.size(), 3u);
  EXPECT_EQ(footer.legend[0].color, kMarkRed);
  EXPECT_EQ(footer.legend[1].color, kLimitGreen);
  EXPECT_EQ(footer.legend[2].color, kRingBlue);

  // Many pairs outside: the first twelve named.
  const PageFooter crowded =
      PlatewatchFooter(PlanWith(1, 1000), Judged(std::vector<float>(15, 9.0f), 1, 1000), '.');
  EXPECT_EQ(crowded.lines[1],
            "0 of 15 pairs within A + L/K; 15 outside, ringed: 1 TO 2, 2 TO 3, 3 TO 4, 4 TO 5, "
            "5 TO 6, 6 TO 7, 7 TO 8, 8 TO 9, 9 TO 10, 10 TO 11, 11 TO 12, 12 TO 13 and 3 more");
}

}  // namespace
}  // namespace ballplate::platewatch
