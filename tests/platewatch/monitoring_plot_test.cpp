/*
 * Checks how the monitoring chart is scaled and drawn. ComputeChartScales takes a limit of MpeA +
 * (DistMax + 20) / MpeK, widens it to the data when the data go beyond it, and maps distances to x
 * and deviations to y inside a fixed frame. DrawChartBody draws the zero line, the axis, the frame
 * and the green limit lines. DrawMonitoringChart adds one red cross per pair, redraws the crosses
 * that touch the frame, and in pair mode adds the factor title. ErrText tracks the stage reached,
 * so a failure leaves the message of its stage. Drawing is checked through the canvas's recorded
 * operations.
 */
#include "monitoring_plot.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "err_text.h"
#include "page_sizes.h"
#include "platewatch_steps.h"
#include "test_support.h"

namespace ballplate::platewatch {
namespace {

using testing::CauseOf;
using testing::MarksOf;
using testing::OpsText;
using testing::TextsOf;

constexpr double kSheetFactor = 11.0 / 10.0;

// The chart of a run whose steps got as far as the step Plot: planned and
// drawn on the platewatch page under the message that Plot stores before it
// plans.
struct ChartRun {
  // Draw sets the planning message first, so a failure in PlanChart leaves "GRAPHIK FEHLER". The
  // callback then replaces the message at each ChartStage that the drawing reaches.
  explicit ChartRun(VarFile var_file, char decimal_mark = '.')
      : var(std::move(var_file)), mark(decimal_mark) {}
  void Draw(const MeasuredDistances& measured, const Deviations& deviations) {
    err_text.Set("GRAPHIK FEHLER");
    const ChartPlan plan = PlanChart(var, measured, deviations, kSheetFactor);
    DrawMonitoringChart(canvas, plan, var, measured, deviations, mark,
                        [&](ChartStage stage) { err_text.Set(ChartStageMessage(stage)); });
  }
  VarFile var;
  char mark;
  ErrText err_text;
  Canvas canvas{kPlatewatchPageWidth, kPlatewatchPageHeight};
};

// The deviations that the chart uses: {dev, DevMin, DevMax}.
struct DevSpec {
  std::vector<float> dev;
  float dev_min, dev_max;
};
// Deviations are built directly, so a chart can be given data, seeds or extremes that no listing
// produced.
Deviations Devs(const DevSpec& spec) {
  Deviations deviations;
  deviations.Dev = spec.dev;
  deviations.DevMin = spec.dev_min;
  deviations.DevMax = spec.dev_max;
  return deviations;
}

// VarFile keeps its values as text, and they are converted only while planning or drawing. This
// lets a case pass text that is not a number.
VarFile Var(const char* mpe_a = "1.5", const char* mpe_k = "400", const char* factor = "0.875",
            bool chain_mode = false) {
  return VarFile{.MpeA = mpe_a, .MpeK = mpe_k, .ChainMode = chain_mode, .MonFactor = factor};
}

TEST(ChartScales, AxisEndsAtTheLimitOrJustBeyondTheData) {
  // MpeA 1.5 and (580 + 20) / 400: the limit is 3 µm on either side.
  struct Case {
    float dev_min, dev_max;
    double top, bottom;
  } cases[] = {
      {-1.0f, 1.0f, 3, -3},
      {-3.0f, 3.0f, 3, -3},  // not strictly beyond
      {-1.0f, 3.5f, 3.7, -3},
      {-3.4f, 1.0f, 3, -3.6},
      {10000, -10000, 3, -3},  // the seeds of a run without pairs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev_min) + " " + std::to_string(c.dev_max));
    ChartScales s = ComputeChartScales(580, c.dev_min, c.dev_max, 1.5, 400, 1.1);
    EXPECT_DOUBLE_EQ(s.LimitSpan, 6);
    EXPECT_NEAR(s.DevTop, c.top, 1e-6);
    EXPECT_NEAR(s.DevBottom, c.bottom, 1e-6);
    // The frame's edges do not depend on the data.
    EXPECT_NEAR(s.TopEdge(), 10.818, 5e-4);
    EXPECT_NEAR(s.BottomEdge(), 127.182, 5e-4);
  }
}

TEST(ChartScales, PartNumbers) {
  // The limit is 1 + 500/400 = 2.25; the data reach 0.2 µm short of 3.25.
  ChartScales s = ComputeChartScales(480, -1.0f, 3.05f, 1, 400, 1.1);
  EXPECT_NEAR(s.DevTop, 3.25, 1e-6);
  EXPECT_DOUBLE_EQ(s.DevBottom, -2.25);
  EXPECT_NEAR(s.DevScale, 21.157025f, 2e-6);
  EXPECT_NEAR(s.ChartZeroY, 79.578512, 1e-5);
  EXPECT_DOUBLE_EQ(s.DistScale, 0.5);
  EXPECT_DOUBLE_EQ(s.X(240), 140);
  EXPECT_DOUBLE_EQ(s.X(500), 270);

  // With no data, the range is the symmetric limit, so the zero line lies at the frame's middle, y
  // 69.
  ChartScales none = ComputeChartScales(-1, 10000, -10000, 1.5, 400, 1.1);
  EXPECT_DOUBLE_EQ(none.ChartZeroY, 69);
}

TEST(ChartScales, ArithmeticFaults) {
  // A limit of 0 with no data: the deviation range is 0.
  EXPECT_EQ(CauseOf([] { ComputeChartScales(480, 10000, -10000, -1.25, 400, 1.1); }),
            "the chart's deviation scale divides by zero");
  EXPECT_EQ(CauseOf([] { ComputeChartScales(480, 0, 0, 1.5, 0, 1.1); }),
            "the chart's limit (L/K) divides by zero");
  // 500 / 1e-307 exceeds the largest double.
  EXPECT_EQ(CauseOf([] { ComputeChartScales(480, 0, 0, 1.5, 1e-307, 1.1); }),
            "the chart's limit (L/K) overflows");
}

TEST(MonitoringPlot, ChartBodyAndLimitLines) {
  // MpeA 1.5, MpeK 400, DistMax 480.5: LimitSpan 5.5025; the limit lines run
  // from 1.5 µm at x = 20 to 2.75125 µm on the right edge.
  Canvas canvas(kPlatewatchPageWidth, kPlatewatchPageHeight);
  ChartScales s = ComputeChartScales(480.5, 10000, -10000, 1.5, 400, 1.1);
  EXPECT_DOUBLE_EQ(s.LimitSpan, 5.5025);
  DrawChartBody(canvas, s, 1.5, 480.5);
  EXPECT_EQ(canvas.ToText(),
            "line 18.000 69.000 270.000 69.000 #000000\n"
            "line 20.000 127.182 20.000 10.818 #000000\n"
            "line 20.000 37.279 270.000 10.818 #00c800\n"
            "line 20.000 100.721 270.000 127.182 #00c800\n"
            "line 20.000 127.182 270.000 127.182 #000000\n"
            "line 20.000 10.818 270.000 10.818 #000000\n"
            "line 270.000 10.818 270.000 127.182 #000000\n");
}

TEST(MonitoringPlot, OneRedCrossPerPairAndTheTitle) {
  ChartRun run(Var());
  // Marks are placed at X(L): 240, 480 and 120 mm give x 140, 260 and 80. Their y comes from the
  // same scales as a chart with extremes ±1.
  run.Draw({{240, 480, 120}, 480}, Devs({{1, -1, 0.5f}, -1, 1}));
  const Canvas& canvas = run.canvas;

  // The limit lines end on the right edge.
  EXPECT_EQ(OpsText(canvas, 2, 2),
            "line 20.000 37.264 270.000 10.818 #00c800\n"
            "line 20.000 100.736 270.000 127.182 #00c800\n");
  const CrossesOp* marks = MarksOf(canvas);
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->color, (Color{200, 0, 0}));
  EXPECT_EQ(marks->half, 1);
  ASSERT_EQ(marks->centres.size(), 3u);
  ChartScales s = ComputeChartScales(480, -1, 1, 1.5, 400, 1.1);
  EXPECT_EQ(marks->centres[0].x, 140);
  EXPECT_EQ(marks->centres[1].x, 260);
  EXPECT_EQ(marks->centres[2].x, 80);
  EXPECT_FLOAT_EQ(static_cast<float>(marks->centres[0].y), static_cast<float>(s.Y(1)));
  EXPECT_FLOAT_EQ(static_cast<float>(marks->centres[1].y), static_cast<float>(s.Y(-1)));

  std::vector<const TextOp*> texts = TextsOf(canvas);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0]->text, "ÜBERWACHUNGSFAKTOR = 0.88");
  EXPECT_EQ(texts[0]->at, (Point{107.95, 4.233}));
  EXPECT_EQ(texts[0]->font, (Font{"Arial", 12, false}));
  // The axes follow in size 8.
  EXPECT_EQ(texts[1]->font.size, 8);
  // After a complete pair-mode draw, the message is left at the stage after the title.
  EXPECT_EQ(run.err_text.Text(), "GRAPHIK FEHLER 2");
}

// At ±200 µm the scale leaves 0.2 µm, some 0.06 mm, beyond the extreme
// pairs: their crosses reach the frame and are drawn again over it on a
// cleared disc, last; the scale stays. A chart whose marks stay clear of the
// frame gets nothing more.
TEST(MonitoringPlot, MarksAtTheFrameDrawnWholeOverIt) {
  ChartRun run(Var());
  // Only the ±200 marks lie within reach of the frame, so the redraw after the first mark set
  // covers only centres 0 and 1. The scale's top edge and the frame line themselves stay as they
  // are.
  run.Draw({{240, 480, 120}, 480}, Devs({{200, -200, 0.5f}, -200, 200}));
  const ChartScales s = ComputeChartScales(480, -200, 200, 1.5, 400, 1.1);
  EXPECT_DOUBLE_EQ(s.DevTop, 200.2);
  EXPECT_EQ(OpsText(run.canvas, 5, 1), "line 20.000 10.818 270.000 10.818 #000000\n");

  const std::vector<DrawOp>& ops = run.canvas.Ops();
  const auto& first = std::get<CrossesOp>(ops[7]);
  ASSERT_EQ(first.centres.size(), 3u);
  Canvas expected(kPlatewatchPageWidth, kPlatewatchPageHeight);
  expected.FillDisc(first.centres[0].x, first.centres[0].y, kMarkClearRadius, kWhite);
  expected.FillDisc(first.centres[1].x, first.centres[1].y, kMarkClearRadius, kWhite);
  expected.Crosses({first.centres[0], first.centres[1]}, 1, kMarkRed);
  EXPECT_EQ(OpsText(run.canvas, ops.size() - 3), expected.ToText());
  // MarkCentres points at the first, complete set of crosses, not at the redrawn subset.
  EXPECT_EQ(MarkCentres(run.canvas), &first.centres);

  ChartRun clear(Var());
  clear.Draw({{240, 480, 120}, 480}, Devs({{1, -1, 0.5f}, -1, 1}));
  EXPECT_EQ(testing::OpsWith(clear.canvas, "disc"), "");
  EXPECT_NE(MarksOf(clear.canvas), nullptr);  // one mark set alone
}

TEST(MonitoringPlot, DistanceToTheFrame) {
  // DistanceToFrame is measured to the nearest frame edge from inside or outside. Beyond a corner
  // it is the straight-line distance: 3 across and 4 up give 5.
  const ChartScales s = ComputeChartScales(480, -1, 1, 1.5, 400, 1.1);  // y 10.818 to 127.182
  const double top = s.TopEdge(), bottom = s.BottomEdge();
  struct Case {
    Point p;
    double distance;
  } cases[] = {
      {{100, top + 0.5}, 0.5},      {{100, bottom - 1}, 1},      {{20.25, 60}, 0.25},
      {{269, 60}, 1},               {{100, top}, 0},             {{100, top - 0.5}, 0.5},
      {{17, top - 4}, 5},  // beyond the corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.p.x) + " " + ::testing::PrintToString(c.p.y));
    EXPECT_NEAR(DistanceToFrame(c.p, s), c.distance, 1e-9);
  }
  // MarksAtFrame returns the indices whose distance is within the given reach of 1.3: 1.25 is
  // within it and 1.35 is not.
  EXPECT_EQ(MarksAtFrame({{100, top + 1.25}, {100, top + 1.35}, {150, 69}}, s, 1.3),
            (std::vector<size_t>{0}));
}

TEST(MonitoringPlot, ChainModeHasNoTitle) {
  // In chain mode MonFactor is never converted, so a text that is not a number passes, no title is
  // drawn, and every text uses the sheet's size of 8.25.
  ChartRun run(Var("1.5", "400", "not even a number", true));
  run.Draw({{100, 200}, 200}, Devs({{0.5f, -0.5f}, -0.5f, 0.5f}));
  ASSERT_NE(MarksOf(run.canvas), nullptr);
  for (const TextOp* text : TextsOf(run.canvas)) {
    EXPECT_EQ(text->text.find("ÜBERWACHUNGSFAKTOR"), std::string::npos);
    EXPECT_EQ(text->font.size, 8.25);  // the sheet's size
  }
}

TEST(MonitoringPlot, NoPairsNoMarks) {
  ChartRun run(Var());
  // With no pairs, no cross set is recorded and the zero line is the first operation.
  run.Draw({{}, -1}, Devs({{}, 10000, -10000}));
  EXPECT_EQ(MarksOf(run.canvas), nullptr);
  EXPECT_EQ(OpsText(run.canvas, 0, 1), "line 18.000 69.000 270.000 69.000 #000000\n");
}

TEST(MonitoringPlot, FactorTitle) {
  // The factor is rounded to two decimals with an exact half going to the even digit, and trailing
  // zeros are dropped, so 2 stays "2". Both 0.875 and 1.125 are exact halves, giving 0.88 and
  // 1.12.
  struct Case {
    double factor;
    char decimal_mark;
    const char* title;
  } cases[] = {
      {0.875, '.', "ÜBERWACHUNGSFAKTOR = 0.88"},
      {1.125, '.', "ÜBERWACHUNGSFAKTOR = 1.12"},  // an exact half goes to the even digit
      {2, '.', "ÜBERWACHUNGSFAKTOR = 2"},
      {1.061, '.', "ÜBERWACHUNGSFAKTOR = 1.06"},
      {0.875, ',', "ÜBERWACHUNGSFAKTOR = 0,88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(FactorTitle(c.factor, c.decimal_mark), c.title);
  }
  // Under a comma locale VAR.txt's 0.875 is stored as 0,875.
  ChartRun run(Var("1.5", "400", "0,875"), ',');
  run.Draw({{}, -1}, Devs({{}, 10000, -10000}));
  EXPECT_EQ(TextsOf(run.canvas)[0]->text, "ÜBERWACHUNGSFAKTOR = 0,88");
}

TEST(MonitoringPlot, EachFailureNamesItsStage) {
  // A bad MpeA or MpeK fails during planning and leaves the first message. A bad MonFactor fails
  // there too when there are no pairs, but after the marks it leaves the factor message. A failed
  // first mark keeps the planning message, while a failed later one shows the factor message. With
  // DistMax 100 the scale is 250/120, so -1e300 mm maps to about -2.08e300, which is beyond the
  // float range.
  struct Case {
    const char* name;
    VarFile var;
    MeasuredDistances measured;
    DevSpec deviations;
    const char* err_text;
    std::string cause;
  } cases[] = {
      {"MpeK 0", Var("1.5", "0"), {{100}, 100}, {{1}, 1, 1}, "GRAPHIK FEHLER",
       "VAR.txt:14: MpeK \"0\" is zero"},
      {"MpeA not a number", Var("1.5 µm"), {{100}, 100}, {{1}, 1, 1}, "GRAPHIK FEHLER",
       "VAR.txt:13: MpeA \"1.5 µm\" is not a number"},
      {"MpeK not a number", Var("1.5", ""), {{100}, 100}, {{1}, 1, 1}, "GRAPHIK FEHLER",
       "VAR.txt:14: MpeK \"\" is not a number"},
      {"MonFactor not a number, no pair marked", Var("1.5", "400", "x"), {{}, -1},
       {{}, 10000, -10000}, "GRAPHIK FEHLER", "VAR.txt:21: MonFactor \"x\" is not a number"},
      {"MonFactor not a number after the marks", Var("1.5", "400", "x"), {{100}, 100},
       {{1}, 1, 1}, "FEHLER MIT DEM ÜBERWACHUNGSFAKTOR",
       "VAR.txt:21: MonFactor \"x\" is not a number"},
      {"the first mark beyond single precision", Var(), {{-1e300, 100}, 100},
       {{1, 1}, 1, 1}, "GRAPHIK FEHLER",
       "the position of a point mark: -2.083333e+300 does not fit single precision"},
      {"a later mark beyond single precision", Var(), {{100, -1e300}, 100}, {{1, 1}, 1, 1},
       "FEHLER MIT DEM ÜBERWACHUNGSFAKTOR",
       "the position of a point mark: -2.083333e+300 does not fit single precision"},
      {"a distance axis of 1e17 km", Var(), {{1e20}, 1e20}, {{1}, 1, 1}, "GRAPHIK FEHLER 2",
       "the distance axis would need 2E+18 ticks up to the largest distance 1E+20 mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartRun run(c.var);
    EXPECT_EQ(CauseOf([&] { run.Draw(c.measured, Devs(c.deviations)); }), c.cause);
    EXPECT_EQ(run.err_text.Text(), c.err_text);
  }
}

}  // namespace
}  // namespace ballplate::platewatch
