/*
 * Tests the error analysis of the ball map on the fixtures' grid plate. Each test starts from
 * GridMeasured and GridNominal, moves a few spheres, runs AnalyseErrors and checks the result: the
 * deviations, the largest radial deviation, the vector scale and its caption, and the form maximum
 * in µm. The tests also check which inputs make it raise EvalError, and the cause that CauseOf
 * reads from that error. VectorLength, the curve applied to the vector-length text before it
 * enters the vector scale, is tested on its own first.
 */
#include "error_analysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ballmap_fixtures.h"
#include "eval_error.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::CauseOf;
using testing::GridMeasured;
using testing::GridNominal;

// Every case below expects a scale bar of 11 with this factor.
constexpr double kSheetFactor = 11.0 / 10.0;

// Values up to 0.2 (zero and negatives included) pass unchanged, values above 0.2 up to 1 lose
// 0.2, and values above 1 give 1. The 0.21 case is written as 0.21 - 0.2 so that the exact
// comparison meets the same rounded double.
TEST(VectorLength, FollowsTheThreeRanges) {
  struct Case {
    double v, length;
  } cases[] = {{0.2, 0.2},  {0.1, 0.1}, {0.5, 0.3}, {1, 0.8},    {1.01, 1},
               {5, 1},      {0, 0},     {-0.5, -0.5}, {0.21, 0.21 - 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(VectorLength(c.v), c.length);
  }
}

// The table fits VecScale = VectorLength(factor) x 11 / largest deviation and ScaleUm = 11000 /
// VecScale to one decimal. For example, 0.5 gives 0.3, so 0.3 x 11 / 0.004 = 825, and 11000 / 825
// = 13.33 is shown as 13.3. A comma in the factor text reads like a point, and a negative factor
// makes both scale values negative.
TEST(AnalyseErrors, VectorScaleAndCaption) {
  struct Case {
    double dev_x;  // of sphere 7, the only one off its place, mm
    const char* mon_factor;
    float vec_scale;
    double scale_um;
    const char* caption_point;
    const char* caption_comma;
  } cases[] = {
      {0.004, "0.5", 825, 13.3, "1 cm = 13.3 µm", "1 cm = 13,3 µm"},
      {0.004, "0,5", 825, 13.3, "1 cm = 13.3 µm", "1 cm = 13,3 µm"},
      {0.012, "3", 916.6667f, 12, "1 cm = 12 µm", "1 cm = 12 µm"},
      {0.004, "0.2", 550, 20, "1 cm = 20 µm", "1 cm = 20 µm"},
      {0.004, "1", 2200, 5, "1 cm = 5 µm", "1 cm = 5 µm"},
      {0.004, "1.01", 2750, 4, "1 cm = 4 µm", "1 cm = 4 µm"},
      {0.004, "-0.5", -1375, -8, "1 cm = -8 µm", "1 cm = -8 µm"},
      {-0.003, "0.5", 1100, 10, "1 cm = 10 µm", "1 cm = 10 µm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev_x) + " " + c.mon_factor);
    MeasuredPositions measured = GridMeasured();
    // Sphere 7 is the only one moved, so its offset is the largest deviation whatever its sign.
    measured.MeasX[7] += c.dev_x;
    ErrorAnalysis analysis = AnalyseErrors(GridNominal(), measured, c.mon_factor, kSheetFactor);
    EXPECT_NEAR(analysis.DevRadMax, std::abs(c.dev_x), 1e-12);
    EXPECT_FLOAT_EQ(analysis.VecScale, c.vec_scale);
    EXPECT_EQ(analysis.ScaleUm, c.scale_um);
    EXPECT_EQ(analysis.ScaleBarLen, 11.0f);
    EXPECT_EQ(ScaleCaption(analysis.ScaleUm, '.'), c.caption_point);
    EXPECT_EQ(ScaleCaption(analysis.ScaleUm, ','), c.caption_comma);
  }
}

// Spheres 3 and 9 both deviate by 0.005 radially (3-4-5 and pure Y), and the largest stays 0.005.
TEST(AnalyseErrors, DeviationsLargestDeviationAndForm) {
  MeasuredPositions measured = GridMeasured(0.0005);
  measured.MeasX[3] += 0.003;   // radial 0.005 together with Y
  measured.MeasY[3] += 0.004;
  measured.MeasY[9] -= 0.005;   // the same radial deviation
  measured.MeasForm[12] = 0.0027;
  ErrorAnalysis analysis = AnalyseErrors(GridNominal(), measured, "0.5", kSheetFactor);
  EXPECT_NEAR(analysis.DevX[3], 0.003, 1e-12);
  EXPECT_EQ(analysis.DevY[3], static_cast<float>(measured.MeasY[3]));
  // DevY is kept in single precision and holds the measured Y less the nominal one, which is 100
  // for sphere 9.
  EXPECT_EQ(analysis.DevY[9], static_cast<float>(measured.MeasY[9] - 100));
  EXPECT_NEAR(analysis.DevRadMax, 0.005, 1e-9);
  EXPECT_DOUBLE_EQ(analysis.MeasFormMaxUm, 2.7);
}

// A zeroed line counts as a sphere measured at (0, 0), so it deviates by minus its nominal place,
// here (400, 400).
TEST(AnalyseErrors, MissingMeasuredSphereDeviatesByItsNominalPlace) {
  MeasuredPositions measured = GridMeasured();
  measured.MeasX[25] = measured.MeasY[25] = measured.MeasForm[25] = 0;  // line 25 missing
  ErrorAnalysis analysis = AnalyseErrors(GridNominal(), measured, "0.5", kSheetFactor);
  EXPECT_EQ(analysis.DevX[25], -400);
  EXPECT_EQ(analysis.DevY[25], -400.0f);
  EXPECT_DOUBLE_EQ(analysis.DevRadMax, std::sqrt(2 * 400.0 * 400.0));
}

// Every form value below -1 µm still reports -1, so the maximum starts at -1 and only larger
// values replace it.
TEST(AnalyseErrors, FormMaximumStartsAtMinusOne) {
  struct Case {
    double form;  // mm, of every sphere
    double max_um;
  } cases[] = {{-0.002, -1}, {-0.001, -1}, {-0.0009, -0.9}, {0, 0}, {0.00081, 0.81}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    MeasuredPositions measured = GridMeasured(c.form);
    // A nonzero deviation keeps the analysis from failing on a largest deviation of 0.
    measured.MeasX[1] = 0.001;
    EXPECT_DOUBLE_EQ(AnalyseErrors(GridNominal(), measured, "0.5", kSheetFactor).MeasFormMaxUm,
                     c.max_um);
  }
}

TEST(AnalyseErrors, YDeviationAndItsSquareAreSinglePrecision) {
  // 0.00003 has no exact single-precision value, and the square of that value
  // rounds again; the radial deviation is the root of that rounded square.
  MeasuredPositions measured = GridMeasured();
  measured.MeasY[1] = 0.00003;
  ErrorAnalysis analysis = AnalyseErrors(GridNominal(), measured, "0.5", kSheetFactor);
  const float dev_y = 0.00003f;
  EXPECT_EQ(analysis.DevY[1], dev_y);
  const float squared = dev_y * dev_y;
  EXPECT_EQ(analysis.DevRadMax, std::sqrt(static_cast<double>(squared)));
  EXPECT_NE(analysis.DevRadMax, 0.00003);
  EXPECT_NE(analysis.DevRadMax, static_cast<double>(dev_y));
}

// The vector-scale case traces -1e300 through VectorLength unchanged, since it is not above 0.2,
// then x 11 / 0.00001 gives -1.1e306. The 1e20 case fits single precision, but its square 1e40
// does not.
TEST(AnalyseErrors, Failures) {
  struct Case {
    const char* name;
    int sphere;
    double dev_x, dev_y;
    const char* mon_factor;
    const char* cause;
  } cases[] = {
      {"no deviation at all", 1, 0, 0, "0.5",
       "every measured centre equals its nominal one: the largest deviation is 0, and the vector "
       "scale divides by it"},
      {"vector length not a number", 1, 0.001, 0, "abc",
       "VAR.txt:21: vector length \"abc\" is not a number"},
      {"vector length empty", 1, 0.001, 0, "", "VAR.txt:21: vector length \"\" is not a number"},
      {"vector length 0", 1, 0.001, 0, "0",
       "VAR.txt:21: vector length \"0\" draws no vector, and the scale's caption divides by it"},
      {"vector scale beyond single precision", 1, 0.00001, 0, "-1e300",
       "vector scale: -1.1e+306 does not fit single precision"},
      {"Y deviation beyond single precision", 4, 0, 1e39, "0.5",
       "sphere 4: Y deviation: 1e+39 does not fit single precision"},
      {"square of the Y deviation beyond single precision", 5, 0, 1e20, "0.5",
       "sphere 5: square of the Y deviation: 1e+40 does not fit single precision"},
      {"X deviation overflows", 6, 1.7e308, 0, "0.5", "sphere 6: X deviation: the value overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredPositions measured = GridMeasured();
    NominalSpheres nominal = GridNominal();
    measured.MeasX[static_cast<size_t>(c.sphere)] = c.dev_x;
    measured.MeasY[static_cast<size_t>(c.sphere)] = c.dev_y;
    // For the overflow case the nominal X is the negated measured one, so the difference 1.7e308 +
    // 1.7e308 overflows. Otherwise the nominal place is 0, and the deviation equals the measured
    // value.
    nominal.NomX[static_cast<size_t>(c.sphere)] = c.dev_x > 1e300 ? -c.dev_x : 0;
    nominal.NomY[static_cast<size_t>(c.sphere)] = 0;
    EXPECT_EQ(CauseOf([&] { AnalyseErrors(nominal, measured, c.mon_factor, kSheetFactor); }),
              c.cause);
  }
}

// 1e306 mm is 1e309 µm, beyond double, so converting the form maximum fails.
TEST(AnalyseErrors, HugeFormValueOverflows) {
  MeasuredPositions measured = GridMeasured();
  measured.MeasX[1] = 0.001;
  measured.MeasForm[2] = 1e306;
  EXPECT_THROW(AnalyseErrors(GridNominal(), measured, "0.5", kSheetFactor), EvalError);
}

}  // namespace
}  // namespace ballplate::ballmap
