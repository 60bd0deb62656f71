/*
 * Checks DrawDeviationVectors and ComputeDev. After MapFor and AnalyseErrors, the canvas holds, in
 * order: 40 green grid segments joining displaced points (ops 0–39), 25 red vectors from displaced
 * to nominal points (40–64), 25 sphere numbers (65–89) and a four-operation scale bar (90–93).
 * Plot gathers the shared setup; its members are built in declaration order, so map sees the
 * finished nominal.
 */
#include "vector_plot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ballmap_fixtures.h"
#include "ballmap_steps.h"
#include "eval_error.h"
#include "page_sizes.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::CauseOf;
using testing::GridMeasured;
using testing::GridNominal;
using testing::OpAt;
using testing::OpsText;

constexpr double kSheetFactor = 11.0 / 10.0;

// The grid plate with sphere 7 off its place by (0.004, -0.002) mm, the
// largest deviation, which v = 0.5 draws 0.3 report cm long.
struct Plot {
  NominalSpheres nominal = GridNominal();
  SphereMap map = MapFor(nominal, kSheetFactor);
  ErrorAnalysis analysis;
  Canvas canvas{kBallmapPageWidth, kBallmapPageHeight};

  // mon_factor is passed as text, as it is read from VAR.txt. The '.' given to the draw sets the
  // decimal mark of the caption.
  explicit Plot(const char* mon_factor = "0.5") {
    MeasuredPositions measured = GridMeasured();
    measured.MeasX[7] += 0.004;
    measured.MeasY[7] -= 0.002;
    analysis = AnalyseErrors(nominal, measured, mon_factor, kSheetFactor);
    DrawDeviationVectors(canvas, map, nominal, analysis, '.');
  }
  const LineOp& LineAt(size_t index) const { return OpAt<LineOp>(canvas, index); }
  // P is a sphere's displaced point and N is its nominal point. Both are in canvas mm.
  Point P(int sphere) const { return DisplacedPoint(map, nominal, analysis, sphere); }
  Point N(int sphere) const { return NominalPoint(map, nominal, sphere); }
};

// Rows 0 to 3 each give 4 row segments and 5 column segments, 9 in all, and row 4 gives only its 4
// row segments. That makes 4 × 9 + 4 = 40, with row 1 starting at op 9 and row 4 at op 36.
TEST(DrawDeviationVectors, GridJoinsTheRowsInOrder) {
  Plot plot;
  struct Case {
    size_t op;
    int from, to;
  } cases[] = {
      // row 0
      {0, 1, 2}, {1, 1, 6}, {2, 2, 3}, {3, 2, 7}, {4, 3, 4}, {5, 3, 8}, {6, 4, 9}, {7, 5, 10},
      {8, 4, 5},
      // row 1 starts after row 0's 9 segments
      {9, 6, 7}, {10, 6, 11},
      // row 4: only row segments
      {36, 21, 22}, {37, 22, 23}, {38, 23, 24}, {39, 24, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    const LineOp& line = plot.LineAt(c.op);
    EXPECT_EQ(line.from, plot.P(c.from));
    EXPECT_EQ(line.to, plot.P(c.to));
    EXPECT_EQ(line.color, kGridGreen);
  }
  EXPECT_EQ(plot.LineAt(40).color, kVectorRed);  // 40 grid segments in all
}

TEST(DrawDeviationVectors, VectorsRunFromDisplacedToNominalPoint) {
  struct Case {
    const char* mon_factor;
    double length;  // of sphere 7's vector, canvas mm
  } cases[] = {{"0.5", 0.3 * 11}, {"-0.5", 0.5 * 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mon_factor);
    Plot plot(c.mon_factor);
    const double sign = plot.analysis.VecScale < 0 ? -1 : 1;
    for (int i = 1; i <= kSphereCount; ++i) {
      SCOPED_TRACE(i);
      const LineOp& vector = plot.LineAt(40 + static_cast<size_t>(i) - 1);
      EXPECT_EQ(vector.color, kVectorRed);
      EXPECT_EQ(vector.to, plot.N(i));
      EXPECT_EQ(vector.from, plot.P(i));
    }
    // Sphere 7's deviation is the largest, so its vector is L report cm
    // long; +X and -Y of the plate are right and down on the canvas, or the
    // opposite when VecScale is negative.
    const LineOp& seventh = plot.LineAt(46);
    // Displaced minus nominal. This runs along (0.004, −0.002) with y flipped, or the reverse when
    // VecScale is negative.
    const double dx = seventh.from.x - seventh.to.x, dy = seventh.from.y - seventh.to.y;
    EXPECT_NEAR(std::hypot(dx, dy), c.length, 1e-4);
    EXPECT_NEAR(dx, sign * c.length * 0.004 / std::hypot(0.004, 0.002), 1e-4);
    EXPECT_NEAR(dy, sign * c.length * 0.002 / std::hypot(0.004, 0.002), 1e-4);
    // Spheres on their place: no length.
    EXPECT_EQ(plot.LineAt(40).from, plot.LineAt(40).to);
  }
}

// Each number sits at its nominal point offset by (+2, −4). Sphere 7 is nominally at (100, 100),
// which maps to (55.25, 155.75), so its number lands at (57.25, 151.75).
TEST(DrawDeviationVectors, NumbersStandBesideTheNominalPoints) {
  Plot plot;
  for (int i = 1; i <= kSphereCount; ++i) {
    SCOPED_TRACE(i);
    const auto& text = OpAt<TextOp>(plot.canvas, 65 + static_cast<size_t>(i) - 1);
    EXPECT_EQ(text.text, std::to_string(i));
    EXPECT_NEAR(text.at.x, plot.N(i).x + 2, 1e-4);
    EXPECT_NEAR(text.at.y, plot.N(i).y - 4, 1e-4);
    EXPECT_EQ(text.font, (Font{"Arial", 8.25, false}));
    EXPECT_EQ(text.color, kBlack);
  }
  // Sphere 7 is off its place; its number is not.
  const auto& seventh = OpAt<TextOp>(plot.canvas, 71);
  EXPECT_NEAR(seventh.at.x, 57.25, 1e-4);
  EXPECT_NEAR(seventh.at.y, 151.75, 1e-4);
}

TEST(DrawDeviationVectors, ScaleBarIsOneReportCentimetreAboveTheCaption) {
  Plot plot;
  // The caption is drawn first, at (2, 202). The bar spans x 2 to 13, 11 canvas mm or one report
  // cm, at y 199.5, with ticks at both ends from y 201 to 198.
  EXPECT_EQ(OpsText(plot.canvas, 90),
            "text 2.000 202.000 \"Arial\" 8.25 #000000 \"1 cm = 14.9 µm\"\n"
            "line 2.000 199.500 13.000 199.500 #c80000\n"
            "line 2.000 201.000 2.000 198.000 #c80000\n"
            "line 13.000 201.000 13.000 198.000 #c80000\n");
}

// The comma separator is used both to read "0,5" and to write the caption. The 94 operations are
// 40 + 25 + 25 + 4. When mon_factor "x" fails to parse, the message is still stored.
TEST(ComputeDev, StoresItsMessageAndDraws) {
  const NominalSpheres nominal = GridNominal();
  MeasuredPositions measured = GridMeasured();
  measured.MeasX[3] += 0.004;
  const SphereMap map = MapFor(nominal, kSheetFactor);
  ErrText err_text;
  Canvas canvas(kBallmapPageWidth, kBallmapPageHeight);
  // Under a comma locale VAR.txt's 0.5 is stored as 0,5.
  ErrorAnalysis analysis =
      ComputeDev(err_text, canvas, map, nominal, measured, "0,5", kSheetFactor, ',');
  EXPECT_EQ(err_text.Text(), "FEHLER BEI BERECHNUNG DER FEHLERANALYSE");
  EXPECT_EQ(analysis.VecScale, 825.0f);
  ASSERT_EQ(canvas.Ops().size(), 94u);
  EXPECT_EQ(OpAt<TextOp>(canvas, 90).text, "1 cm = 13,3 µm");

  ErrText failing;
  EXPECT_THROW(ComputeDev(failing, canvas, map, nominal, measured, "x", kSheetFactor, ','),
               EvalError);
  EXPECT_EQ(failing.Text(), "FEHLER BEI BERECHNUNG DER FEHLERANALYSE");
}

// 3e38 × 10 is above the largest float, so the draw fails and names sphere 4.
TEST(ComputeDev, DisplacedPointBeyondSinglePrecisionFails) {
  NominalSpheres nominal = GridNominal();
  SphereMap map = MapFor(nominal, kSheetFactor);
  ErrorAnalysis analysis;
  analysis.VecScale = 3e38f;
  analysis.DevX[4] = 10;
  Canvas canvas(kBallmapPageWidth, kBallmapPageHeight);
  EXPECT_EQ(CauseOf([&] { DrawDeviationVectors(canvas, map, nominal, analysis, '.'); }),
            "displaced sphere 4: 3e+39 does not fit single precision");
}

}  // namespace
}  // namespace ballplate::ballmap
