/*
 * Tests the ball map's form chart: the scale chosen from the largest form value, and the canvas
 * operations DrawFormChart records for the grid plate. The tests read the operations by their
 * order. The first ten are the two axes and eight ticks, followed by one red bar per sphere at
 * index 9 + sphere. The texts are, in order, 25 sphere numbers, the unit, the title, the red scale
 * caption and four axis values. PlotForm is checked last, for the message it leaves and for
 * drawing anything at all.
 */
#include "form_plot.h"

#include <gtest/gtest.h>

#include "ballmap_fixtures.h"
#include "ballmap_steps.h"
#include "eval_error.h"
#include "page_sizes.h"
#include "test_support.h"
#include "text_boxes.h"

namespace ballplate::ballmap {
namespace {

using testing::CauseOf;
using testing::GridMeasured;
using testing::GridNominal;
using testing::OpAt;
using testing::OpsText;
using testing::TextsOf;

// With this factor, one report cm is 11 canvas mm, which is the base of the traced heights below.
constexpr double kSheetFactor = 11.0 / 10.0;

// The chart of the grid plate: sphere 21 stands at (25, 65), so the chart's
// origin is (20, 43).
struct Chart {
  NominalSpheres nominal = GridNominal();
  // map is built from nominal, so nominal must stay declared before it.
  SphereMap map = MapFor(nominal, kSheetFactor);
  MeasuredPositions measured;
  ErrorAnalysis analysis;
  Canvas canvas{kBallmapPageWidth, kBallmapPageHeight};

  // Only MeasFormMaxUm is set in the analysis, so the scale follows the value passed in, not the
  // measured forms. The chart is drawn as soon as the object is made.
  Chart(double meas_form_max_um, char decimal_mark = '.', double form = 0.0005)
      : measured(GridMeasured(form)) {
    analysis.MeasFormMaxUm = meas_form_max_um;
    DrawFormChart(canvas, map, nominal, measured, analysis, kSheetFactor, decimal_mark);
  }
};

// Each step up to 32 µm ends at 3.2 times its scale, the value at the eighth tick, 35.2 canvas mm
// or 3.2 report cm above the baseline. For example, 0.8 = 3.2 x 0.25. The two largest cases take
// half the form value, and 1.7e308 lies beyond every scale.
TEST(FormUmPerCm, Thresholds) {
  struct Case {
    double max_um, um_per_cm;
  } cases[] = {{-1, 0.25},  {0, 0.25},    {0.8, 0.25}, {0.81, 0.5},  {1.6, 0.5},
               {1.61, 0.75}, {2.4, 0.75},  {2.41, 1},   {3.2, 1},     {3.21, 2},
               {6.4, 2},     {6.41, 5},    {16, 5},     {16.01, 10},  {32, 10},
               {32.01, 20},  {40, 20},     {1e6, 5e5},  {1e300, 5e299}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_um);
    EXPECT_DOUBLE_EQ(FormUmPerCm(c.max_um), c.um_per_cm);
  }
  EXPECT_EQ(CauseOf([] { FormUmPerCm(1.7e308); }),
            "the form value 1.7E+308 µm is beyond every scale of the form chart");
}

TEST(DrawFormChart, OriginAxesAndTicks) {
  Chart chart(0.5);
  Point origin = FormOrigin(chart.map, chart.nominal);
  EXPECT_NEAR(origin.x, 20, 1e-4);
  EXPECT_NEAR(origin.y, 43, 1e-4);
  // The operations are the vertical axis at x = 20, then the baseline at y = 43, then short ticks
  // at odd multiples of 4.4 mm and long ones at even multiples.
  EXPECT_EQ(OpsText(chart.canvas, 0, 10),
            "line 20.000 45.000 20.000 5.000 #000000\n"
            "line 18.200 43.000 156.000 43.000 #000000\n"
            "line 19.000 38.600 21.500 38.600 #000000\n"
            "line 19.000 29.800 21.500 29.800 #000000\n"
            "line 19.000 21.000 21.500 21.000 #000000\n"
            "line 19.000 12.200 21.500 12.200 #000000\n"
            "line 18.000 34.200 22.500 34.200 #000000\n"
            "line 18.000 25.400 22.500 25.400 #000000\n"
            "line 18.000 16.600 22.500 16.600 #000000\n"
            "line 18.000 7.800 22.500 7.800 #000000\n");
}

TEST(DrawFormChart, BarsStandTheirFormValueHigh) {
  Chart chart(0.5);
  chart.measured.MeasForm[2] = -0.0002;
  chart.measured.MeasForm[25] = 0.0008;
  // The constructor has drawn once already; clearing first makes the redraw start again at
  // operation 0.
  chart.canvas.Clear();
  DrawFormChart(chart.canvas, chart.map, chart.nominal, chart.measured, chart.analysis,
                kSheetFactor, '.');
  struct Case {
    int sphere;
    double x, top;
  } cases[] = {
      {1, 25.3, 21},        // 0.0005 mm at 44000 canvas mm per mm: 22 mm
      {2, 30.6, 51.8},      // negative: below the baseline
      {25, 152.5, 7.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sphere);
    // Bars follow the ten axis operations, so sphere k is operation 9 + k. For sphere 25, 0.0008
    // mm x 44000 = 35.2 mm, and 43 - 35.2 = 7.8.
    const auto& bar = OpAt<LineOp>(chart.canvas, 9 + static_cast<size_t>(c.sphere));
    EXPECT_NEAR(bar.from.x, c.x, 1e-4);
    EXPECT_NEAR(bar.from.y, 43, 1e-4);
    EXPECT_NEAR(bar.to.x, c.x, 1e-4);
    EXPECT_NEAR(bar.to.y, c.top, 1e-3);
    EXPECT_EQ(bar.color, kBarRed);
  }
}

TEST(DrawFormChart, SphereNumbersUnitAndTitle) {
  Chart chart(0.5);
  std::vector<const TextOp*> texts = TextsOf(chart.canvas);
  // These are the 25 sphere numbers, the unit, the title, the caption and four axis values.
  ASSERT_EQ(texts.size(), 25u + 1 + 1 + 1 + 4);
  struct Case {
    size_t index;
    const char* text;
    double x, y, size;
  } cases[] = {
      {0, "1", 25.15, 45, 8.25},   {9, "10", 71.5, 45, 8.25},  {10, "11", 77.64, 45, 8.25},
      {24, "25", 151, 45, 8.25},   {25, "[µm]", 4.23, 2.12, 8.25},
      {26, "KUGELFORM", kBallmapPageWidth / 2 - 9, 2.12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextOp& text = *texts.at(c.index);
    EXPECT_EQ(text.text, c.text);
    EXPECT_NEAR(text.at.x, c.x, 1e-4);
    EXPECT_NEAR(text.at.y, c.y, 1e-4);
    EXPECT_EQ(text.font, (Font{"Arial", c.size, false}));
    EXPECT_EQ(text.color, kBlack);
  }
}

// The axis values step by 0.8 times the scale, which is 8.8 canvas mm. For example, 2.41 µm
// selects 1 µm per cm, giving 0.8, 1.6, 2.4 and 3.2.
TEST(DrawFormChart, ScaleCaptionAndAxisValues) {
  struct Case {
    double max_um;
    char mark;
    const char* caption;
    std::vector<std::string> values;
  } cases[] = {
      {0.8, '.', "1 cm = 0.25 µm", {"0.2", "0.4", "0.6", "0.8"}},
      {-1, '.', "1 cm = 0.25 µm", {"0.2", "0.4", "0.6", "0.8"}},
      {0.81, '.', "1 cm = 0.5 µm", {"0.4", "0.8", "1.2", "1.6"}},
      {2.4, '.', "1 cm = 0.75 µm", {"0.6", "1.2", "1.8", "2.4"}},
      {2.41, '.', "1 cm = 1 µm", {"0.8", "1.6", "2.4", "3.2"}},
      {2.4, ',', "1 cm = 0,75 µm", {"0,6", "1,2", "1,8", "2,4"}},
      {3.2, '.', "1 cm = 1 µm", {"0.8", "1.6", "2.4", "3.2"}},
      {3.21, '.', "1 cm = 2 µm", {"1.6", "3.2", "4.8", "6.4"}},
      {3.21, ',', "1 cm = 2 µm", {"1,6", "3,2", "4,8", "6,4"}},
      {40, '.', "1 cm = 20 µm", {"16", "32", "48", "64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_um) + c.mark);
    Chart chart(c.max_um, c.mark);
    std::vector<const TextOp*> texts = TextsOf(chart.canvas);
    const TextOp& caption = *texts.at(27);
    EXPECT_EQ(caption.text, c.caption);
    EXPECT_NEAR(caption.at.x, 2, 1e-4);
    EXPECT_NEAR(caption.at.y, 46, 1e-4);
    EXPECT_EQ(caption.color, kBarRed);
    EXPECT_EQ(caption.font.size, 8);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const TextOp& value = *texts.at(28 + i);
      EXPECT_EQ(value.text, c.values[i]);
      EXPECT_NEAR(value.at.x, 12, 1e-4);
      // Each value sits 2 mm above its height on the axis, one step higher per value.
      EXPECT_NEAR(value.at.y, 43 - 8.7 * static_cast<double>(i + 1) - 2, 1e-4);
      EXPECT_EQ(value.color, kBlack);
      EXPECT_EQ(value.font.size, 8);
    }
  }
}

// Every bar stays below the top axis value (the eighth tick, 35.2 mm above
// the baseline), the texts apart, left of the ticks (from x = 18) and on the
// page, from the last form value of the scale of 1 µm per report cm to the
// first ones of the continued scales and a form value of a metre, whose
// caption goes below the sphere numbers and whose wide axis values end
// before the ticks.
TEST(DrawFormChart, TallestBarStaysBelowTheTopAxisValue) {
  struct Case {
    double max_um;
    double bar_mm;  // the tallest bar's height
    const char* caption;
    double caption_top;
    const char* top_value;
  } cases[] = {
      {3.2, 35.2, "1 cm = 1 µm", 46, "3.2"},
      {3.21, 17.655, "1 cm = 2 µm", 46, "6.4"},
      {6.4, 35.2, "1 cm = 2 µm", 46, "6.4"},
      {6.41, 14.102, "1 cm = 5 µm", 46, "16"},
      {40, 22, "1 cm = 20 µm", 46, "64"},
      {1e6, 22, "1 cm = 500000 µm", 48.251, "1600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_um);
    // The form of every sphere in mm equals the largest value in µm / 1000, so each bar is max /
    // scale x 11 mm high. For example, 3.21 / 2 x 11 = 17.655 and 6.41 / 5 x 11 = 14.102.
    Chart chart(c.max_um, '.', c.max_um / 1000);
    const auto& bar = OpAt<LineOp>(chart.canvas, 9 + 25);
    EXPECT_NEAR(43 - bar.to.y, c.bar_mm, 1e-3);
    std::vector<const TextOp*> texts = TextsOf(chart.canvas);
    EXPECT_EQ(texts.at(27)->text, c.caption);
    EXPECT_NEAR(texts.at(27)->at.y, c.caption_top, 1e-3);
    EXPECT_EQ(texts.at(31)->text, c.top_value);
    std::vector<testing::TextBox> boxes = testing::TextBoxes(chart.canvas);
    // The long ticks start at x = 18, so every axis value must end at or before that point.
    for (size_t i = 28; i < 32; ++i) EXPECT_LE(boxes.at(i).right, 18) << boxes.at(i).text;
    EXPECT_EQ(testing::FirstTextOverlap(boxes), std::nullopt);
    EXPECT_EQ(testing::FirstTextOffPage(boxes, chart.canvas.Width(), chart.canvas.Height()),
              std::nullopt);
    EXPECT_EQ(FirstOffPage(chart.canvas), std::nullopt);
  }
}

TEST(DrawFormChart, BarBeyondSinglePrecisionFails) {
  // The scale follows the largest form value only: -1e35 mm, below the
  // baseline, at 0.25 µm per report cm (44000) is 4.4e39 canvas mm.
  EXPECT_THROW(Chart(-1, '.', -1e35), EvalError);
}

TEST(PlotForm, DrawsTheChartUnderItsMessage) {
  ErrText err_text;
  Canvas canvas(BallmapLayout().width_mm, BallmapLayout().height_mm);
  BallmapState state;
  state.nominal = GridNominal();
  state.map = MapFor(state.nominal, kSheetFactor);
  state.measured = GridMeasured();
  PlotForm(err_text, canvas, state, kSheetFactor, '.', "NOMINAL.TXT");
  // After drawing, the error text holds this message and the canvas has operations.
  EXPECT_EQ(err_text.Text(), "FEHLER BEI ZEICHEN DER KUGELFORM");
  EXPECT_FALSE(canvas.Ops().empty());
}

}  // namespace
}  // namespace ballplate::ballmap
