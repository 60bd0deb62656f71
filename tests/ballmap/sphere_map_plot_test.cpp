/*
 * Checks how nominal plate coordinates are placed on the ballmap canvas. MapFor derives MapScale
 * from the X range and the sheet factor, with a fixed origin at (25, 186). NominalPoint puts
 * sphere i at x = 25 + X·scale and y = 186 − Y·scale. DrawSphereSymbols records six operations per
 * sphere, and PlotSpheres clears the canvas, records its message and draws.
 */
#include "sphere_map_plot.h"

#include <gtest/gtest.h>

#include <numbers>

#include "ballmap_fixtures.h"
#include "ballmap_steps.h"
#include "eval_error.h"
#include "page_sizes.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::GridNominal;
using testing::OpsText;

constexpr double kSheetFactor = 11.0 / 10.0;
constexpr float kPi = std::numbers::pi_v<float>;

// Sets X only and moves NomXMin and NomXMax from their default seeds of 100 and 0. Spheres not
// listed keep X = 0.
NominalSpheres WithX(std::initializer_list<double> xs) {
  NominalSpheres nominal;
  size_t i = 1;
  for (double x : xs) {
    nominal.NomX[i++] = x;
    if (x < nominal.NomXMin) nominal.NomXMin = x;
    if (x > nominal.NomXMax) nominal.NomXMax = x;
  }
  return nominal;
}

// Every scale here equals 121 / (NomXMax − NomXMin). The grid gives 121/400 = 0.3025, and the
// empty file gives 121/(0 − 100) = −1.21. Sphere 12 at (100, 200) maps to 25 + 30.25 = 55.25 and
// 186 − 60.5 = 125.5.
TEST(SphereMap, ScaleAndSymbolCentres) {
  struct Case {
    const char* name;
    NominalSpheres nominal;
    float scale;
    int sphere;
    Point centre;
  } cases[] = {
      {"grid 0 to 400, sphere (0, 0)", GridNominal(), 0.3025f, 1, {25, 186}},
      {"grid 0 to 400, sphere (400, 400)", GridNominal(), 0.3025f, 25, {146, 65}},
      {"grid 0 to 400, sphere (100, 200)", GridNominal(), 0.3025f, 12, {55.25, 125.5}},
      {"no sphere lines", NominalSpheres{}, -1.21f, 13, {25, 186}},
      {"sphere the file does not give", WithX({10, 20}), 12.1f, 3, {25, 186}},
      {"all X above 100: first", WithX({200, 250, 300}), 0.605f, 1, {146, 186}},
      {"all X above 100: last", WithX({200, 250, 300}), 0.605f, 3, {206.5, 186}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereMap map = MapFor(c.nominal, kSheetFactor);
    EXPECT_EQ(map.MapScale, c.scale);
    EXPECT_EQ(map.MapOriginX, 25);
    EXPECT_EQ(map.MapOriginY, 186.0f);
    Point centre = NominalPoint(map, c.nominal, c.sphere);
    EXPECT_NEAR(centre.x, c.centre.x, 1e-4);
    EXPECT_NEAR(centre.y, c.centre.y, 1e-4);
    // Given to the canvas in single precision.
    EXPECT_EQ(centre.x, static_cast<float>(centre.x));
    EXPECT_EQ(centre.y, static_cast<float>(centre.y));
  }
}

// X values 0, 50 and 100 all leave the min equal to the max, so the range is zero and MapFor
// throws.
TEST(SphereMap, EqualNominalXDividesByZero) {
  for (double x : {0.0, 50.0, 100.0}) {
    SCOPED_TRACE(x);
    EXPECT_THROW(MapFor(WithX({x, x, x}), kSheetFactor), EvalError);
  }
  // A single X above 100 is a range from the seed 100.
  EXPECT_EQ(MapFor(WithX({221}), kSheetFactor).MapScale, 1.0f);
}

// Each sphere gets six operations: blue arcs of radius 4, 6 and 8 from π to 1.5π, a radius 10
// circle, and a black cross 1.5 to each side. The cross is drawn as two lines.
TEST(DrawSphereSymbols, EverySphereGetsRingsAndCross) {
  Canvas canvas(kBallmapPageWidth, kBallmapPageHeight);
  NominalSpheres nominal = GridNominal();
  SphereMap map = MapFor(nominal, kSheetFactor);
  DrawSphereSymbols(canvas, map, nominal, kPi);
  ASSERT_EQ(canvas.Ops().size(), 25u * 6);

  Canvas expected(kBallmapPageWidth, kBallmapPageHeight);
  // The arc end is 1.5·π rounded to float, which is how the drawing code passes it.
  const double end = static_cast<float>(1.5 * kPi);
  expected.Arc(146, 65, 4, kRingBlue, kPi, end);
  expected.Arc(146, 65, 6, kRingBlue, kPi, end);
  expected.Arc(146, 65, 8, kRingBlue, kPi, end);
  expected.Circle(146, 65, 10, kRingBlue);
  expected.Line(144.5, 65, 147.5, 65, kBlack);
  expected.Line(146, 63.5, 146, 66.5, kBlack);
  // Starting at operation 144 gives sphere 25's six operations, centred at (146, 65).
  EXPECT_EQ(OpsText(canvas, 24 * 6), expected.ToText());
  EXPECT_EQ(OpText(canvas.Ops()[0]), "arc 25.000 186.000 r 4.000 from 3.142 to 4.712 #0000c8");
}

TEST(PlotSpheres, ClearsTheCanvasFirst) {
  ErrText err_text;
  Canvas canvas(kBallmapPageWidth, kBallmapPageHeight);
  canvas.PrintAt(1, 1, "earlier");
  // The "earlier" text must be gone, leaving exactly 25 × 6 operations that start with an arc.
  SphereMap map = PlotSpheres(err_text, canvas, GridNominal(), kSheetFactor, kPi);
  EXPECT_EQ(err_text.Text(), "FEHLER BEI ZEICHEN DER KUGELN");
  EXPECT_EQ(map.MapScale, 0.3025f);
  ASSERT_EQ(canvas.Ops().size(), 150u);
  EXPECT_TRUE(std::holds_alternative<ArcOp>(canvas.Ops()[0]));
}

}  // namespace
}  // namespace ballplate::ballmap
