#include "plot_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_support.h"
#include "text_boxes.h"

namespace ballplate::platewatch {
namespace {

using testing::CauseOf;
using testing::FirstTextOffPage;
using testing::FirstTextOverlap;
using testing::OpsWith;
using testing::TextBoxes;

TEST(PlotAxes, EndOfTheDeviationTicks) {
  struct Case {
    double grid_limit;
    TickSide side;
    char decimal_mark;
    double end, count;
  } cases[] = {
      {3.56, TickSide::kAbove, '.', 3.5, 6},  // 5 is not above 5
      {3.6, TickSide::kAbove, '.', 4, 7},
      {3.6, TickSide::kAbove, ',', 4, 7},  // "3,6" split at the comma
      {2.04, TickSide::kAbove, '.', 2.5, 4},
      {2.75, TickSide::kAbove, '.', 3, 5},
      {0.3, TickSide::kAbove, '.', 0.5, 0},
      {2.56, TickSide::kBelow, '.', 3, 5},  // 5 meets the lower rule
      {2.4, TickSide::kBelow, '.', 2.5, 4},
      {2.4, TickSide::kBelow, ',', 2.5, 4},
      // A whole number has no first decimal: taken as 0.
      {4, TickSide::kAbove, '.', 4.5, 8},
      {4, TickSide::kBelow, '.', 4.5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grid_limit) + (c.side == TickSide::kAbove ? " above " : " below ") +
                 c.decimal_mark);
    DeviationTicks ticks = DeviationTickEnd(c.grid_limit, c.side, c.decimal_mark);
    EXPECT_DOUBLE_EQ(ticks.end, c.end);
    EXPECT_DOUBLE_EQ(ticks.count, c.count);
  }
}

// A chart with 10 mm per µm and its zero line at y = 69.
ChartScales Scales(double dev_top, double dev_bottom, double dist_max) {
  ChartScales s;
  s.DevTop = dev_top;
  s.DevBottom = dev_bottom;
  s.DevScale = 10;
  s.ChartZeroY = 69;
  s.DistScale = (kChartWidth - 30) / (dist_max + 20);
  return s;
}

// The captions printed at the given top, joined by blanks.
std::string CaptionsAt(const Canvas& canvas, double top) {
  std::string out;
  for (const DrawOp& op : canvas.Ops()) {
    auto* text = std::get_if<TextOp>(&op);
    if (text != nullptr && std::abs(text->at.y - top) < 1e-4) {
      out += (out.empty() ? "" : " ") + text->text;
    }
  }
  return out;
}

TEST(PlotAxes, DeviationTicksAndNumbers) {
  // DevTop 3.56: ticks up to 3 µm; DevBottom -2.56: down to -2.5 µm.
  Canvas canvas(280.19, 139.96);
  DrawAxes(canvas, Scales(3.56, -2.56, 480), 480, '.');
  // Ticks on the deviation axis (x = 20) and the numbers left of it.
  std::string expected =
      "line 19.000 64.000 21.000 64.000 #000000\n"
      "line 19.000 54.000 21.000 54.000 #000000\n"
      "line 19.000 44.000 21.000 44.000 #000000\n"
      "line 18.000 59.000 22.000 59.000 #000000\n"
      "text 14.000 57.500 \"Arial\" 8.25 #000000 \"1\"\n"
      "line 18.000 49.000 22.000 49.000 #000000\n"
      "text 14.000 47.500 \"Arial\" 8.25 #000000 \"2\"\n"
      "line 18.000 39.000 22.000 39.000 #000000\n"
      "text 14.000 37.500 \"Arial\" 8.25 #000000 \"3\"\n"
      "text 14.000 67.500 \"Arial\" 8.25 #000000 \"0\"\n"
      "line 19.000 74.000 21.000 74.000 #000000\n"
      "line 19.000 84.000 21.000 84.000 #000000\n"
      "line 19.000 94.000 21.000 94.000 #000000\n"
      "line 18.000 79.000 22.000 79.000 #000000\n"
      "text 13.000 77.500 \"Arial\" 8.25 #000000 \"-1\"\n"
      "line 18.000 89.000 22.000 89.000 #000000\n"
      "text 13.000 87.500 \"Arial\" 8.25 #000000 \"-2\"\n";
  EXPECT_EQ(canvas.ToText().substr(0, expected.size()), expected);
  // The units come last.
  EXPECT_EQ(OpsWith(canvas, "m]"),
            "text 14.817 6.350 \"Arial\" 8.25 #000000 \"[µm]\"\n"
            "text 270.933 127.000 \"Arial\" 8.25 #000000 \"[mm]\"\n");
}

TEST(PlotAxes, NoTicksAboveASmallLimitButTheZero) {
  Canvas canvas(280.19, 139.96);
  DrawAxes(canvas, Scales(0.3, -0.3, 100), 100, '.');
  // No tick on the deviation axis, on either side.
  EXPECT_EQ(OpsWith(canvas, "line 19.000") + OpsWith(canvas, "line 18.000"), "");
  EXPECT_EQ(OpsWith(canvas, "\"0\""),
            "text 14.000 67.500 \"Arial\" 8.25 #000000 \"0\"\n"
            "text 20.000 75.000 \"Arial\" 8.25 #000000 \"0\"\n");
}

TEST(PlotAxes, WholeNumberLimit) {
  Canvas canvas(280.19, 139.96);
  DrawAxes(canvas, Scales(4, -0.3, 100), 100, '.');
  // Short ticks at 0.5 to 3.5 µm, long ones at 1 to 4 µm.
  EXPECT_EQ(OpsWith(canvas, "line 19.000"),
            "line 19.000 64.000 21.000 64.000 #000000\n"
            "line 19.000 54.000 21.000 54.000 #000000\n"
            "line 19.000 44.000 21.000 44.000 #000000\n"
            "line 19.000 34.000 21.000 34.000 #000000\n");
  EXPECT_EQ(OpsWith(canvas, "text 14.000"),
            "text 14.000 57.500 \"Arial\" 8.25 #000000 \"1\"\n"
            "text 14.000 47.500 \"Arial\" 8.25 #000000 \"2\"\n"
            "text 14.000 37.500 \"Arial\" 8.25 #000000 \"3\"\n"
            "text 14.000 27.500 \"Arial\" 8.25 #000000 \"4\"\n"
            "text 14.000 67.500 \"Arial\" 8.25 #000000 \"0\"\n");
}

TEST(PlotAxes, NumberStepLeavesALineOfTextBetweenNumbers) {
  // A line of text is 3.1524 mm high at 8 points, 3.2509 mm at 8.25.
  struct Case {
    float dev_scale;
    double points, step;
  } cases[] = {
      {21.14f, 8, 1},  // the pair example
      {3.1525f, 8, 1},   {3.1524f, 8, 2},   {3.2510f, 8.25, 1}, {3.2509f, 8.25, 2},
      {1.5763f, 8, 2},   {1.5762f, 8, 5},   {0.6305f, 8, 5},    {0.6304f, 8, 10},
      {0.31525f, 8, 10}, {0.31524f, 8, 20}, {-21.14f, 8, 1},    // a frame upside down
      {1e-30f, 8, 5e30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev_scale) + " at " + std::to_string(c.points));
    EXPECT_EQ(DeviationNumberStep(c.dev_scale, c.points), c.step);
  }
  EXPECT_EQ(CauseOf([] { DeviationNumberStep(0, 8); }),
            "the deviation axis has no number step at 0 mm per µm");
}

TEST(PlotAxes, ContinuedScaleTicksAndNumbers) {
  // 1.2 mm per µm: numbers every 5 µm, short ticks halfway. Above the zero
  // line up to 50 µm, whose tick lies on y = 9 and whose number would rise
  // into "[µm]": it stands just below. Below down to -12.3 µm: the last tick
  // at -10 µm.
  Canvas canvas(280.19, 139.96);
  canvas.SetFontSize(8);
  ChartScales s = Scales(50, -12.3, 480);
  s.DevScale = 1.2f;
  DrawAxes(canvas, s, 480, '.');
  std::string short_ticks = OpsWith(canvas, "line 19.000");
  EXPECT_EQ(testing::CountOf(short_ticks, "\n"), 10u + 2);
  EXPECT_EQ(short_ticks.substr(0, 41), "line 19.000 66.000 21.000 66.000 #000000\n");
  EXPECT_TRUE(testing::Has(short_ticks, "line 19.000 72.000 21.000 72.000 #000000\n"));
  std::vector<testing::TextBox> boxes = TextBoxes(canvas);
  std::string numbers;
  for (const testing::TextBox& box : boxes) {
    if (box.right > 17.5 - 1e-4 && box.right < 17.5 + 1e-4) numbers += box.text + " ";
  }
  EXPECT_EQ(numbers, "5 10 15 20 25 30 35 40 45 50 0 -5 -10 ");
  EXPECT_EQ(OpsWith(canvas, "\"50\""), "text 14.362 9.502 \"Arial\" 8 #000000 \"50\"\n");
  EXPECT_EQ(OpsWith(canvas, "\"45\""), "text 14.362 13.500 \"Arial\" 8 #000000 \"45\"\n");
  EXPECT_EQ(OpsWith(canvas, "\"-10\""), "text 13.422 79.500 \"Arial\" 8 #000000 \"-10\"\n");
  EXPECT_EQ(FirstTextOverlap(boxes), std::nullopt);
}

// The axes of charts whose data reach +-dev_max µm (A 1.5 µm, K 400, largest
// distance 480 mm), in the pair mode's font size (8) and the chain mode's
// (8.25): numbers every micrometre while they leave each its line, a
// continued scale from the first deviation where they would not, and at any
// deviation no text on another and nothing beyond the page.
TEST(PlotAxes, ReadableAtAnyDeviation) {
  struct Case {
    float dev_max;
    double points;
    const char* first_numbers;  // the first two above the zero line
  } cases[] = {
      {3.05f, 8, "1 2"},          {18.25f, 8, "1 2"},     {18.26f, 8, "2 4"},
      {17.69f, 8.25, "1 2"},      {17.7f, 8.25, "2 4"},   {50, 8, "5 10"},
      {5000, 8, "500 1000"},      {50000, 8, "5000 10000"}, {50000, 8.25, "5000 10000"},
      {1e30f, 8, "1E+29 2E+29"},  {3e38f, 8.25, "2E+37 4E+37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev_max) + " at " + std::to_string(c.points));
    ChartScales s = ComputeChartScales(480, -c.dev_max, c.dev_max, 1.5, 400, 1.1);
    Canvas canvas(280.19, 139.96);
    canvas.SetFontSize(c.points);
    DrawAxes(canvas, s, 480, '.');
    std::vector<testing::TextBox> boxes = TextBoxes(canvas);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text + " " + boxes[1].text, c.first_numbers);
    EXPECT_EQ(FirstTextOverlap(boxes), std::nullopt);
    EXPECT_EQ(FirstTextOffPage(boxes, canvas.Width(), canvas.Height()), std::nullopt);
    EXPECT_EQ(FirstOffPage(canvas), std::nullopt);
    // No tick beyond the frame.
    for (const DrawOp& op : canvas.Ops()) {
      if (const auto* line = std::get_if<LineOp>(&op); line && line->from.x < kChartOriginX) {
        EXPECT_GE(line->from.y, s.TopEdge() - 1e-3);
        EXPECT_LE(line->from.y, s.BottomEdge() + 1e-3);
      }
    }
  }
}

TEST(PlotAxes, DistanceTicks) {
  EXPECT_EQ(DistanceTickStep(480), 20);
  EXPECT_EQ(DistanceTickStep(500), 20);
  EXPECT_EQ(DistanceTickStep(500.1), 50);

  struct Case {
    double dist_max;
    const char* short_numbers;  // odd multiples of the step, 4 mm below the edge
    const char* long_numbers;   // even multiples, 5 mm below
  } cases[] = {
      // 500 would fall on the right edge at x = 270.
      {480, "20 60 100 140 180 220 260 300 340 380 420 460",
       "40 80 120 160 200 240 280 320 360 400 440 480"},
      {500, "20 60 100 140 180 220 260 300 340 380 420 460 500",
       "40 80 120 160 200 240 280 320 360 400 440 480"},
      {500.1, "50 150 250 350 450", "100 200 300 400 500"},
      {-1, "", ""},  // no pairs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist_max);
    Canvas canvas(280.19, 139.96);
    ChartScales s = Scales(1, -2, c.dist_max);
    DrawAxes(canvas, s, c.dist_max, '.');
    double bottom = 89;  // 69 + 2 x 10
    EXPECT_EQ(CaptionsAt(canvas, bottom + 3), "0");
    EXPECT_EQ(CaptionsAt(canvas, bottom + 4), c.short_numbers);
    EXPECT_EQ(CaptionsAt(canvas, bottom + 5), c.long_numbers);
  }
}

TEST(PlotAxes, TooManyTicksFail) {
  // A largest distance of 1e20 mm would need 2e18 distance ticks (counted by
  // a double that stops growing); deviations of 1e6 µm at 10 mm per µm (an
  // axis 10 m long, which no frame holds) 2e6 deviation ticks.
  struct Case {
    double dev_top, dist_max;
    const char* cause;
  } cases[] = {
      {1, 1e20, "the distance axis would need 2E+18 ticks up to the largest distance 1E+20 mm"},
      {1e6, 100, "the deviation axis would need 2000000 ticks on one side of the zero line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Canvas canvas(280.19, 139.96);
    EXPECT_EQ(CauseOf([&] { DrawAxes(canvas, Scales(c.dev_top, -1, c.dist_max), c.dist_max, '.'); }),
              c.cause);
  }
}

TEST(PlotAxes, DistanceTickPlaces) {
  // DistMax 480: the tick of k x 20 mm lies at x = 20 + 10 k.
  Canvas canvas(280.19, 139.96);
  DrawAxes(canvas, Scales(1, -2, 480), 480, '.');
  EXPECT_EQ(OpsWith(canvas, " 30.000 "),
            "line 30.000 87.500 30.000 90.500 #000000\n");  // short, 3 mm
  EXPECT_EQ(OpsWith(canvas, " 40.000 "),
            "line 40.000 86.000 40.000 92.000 #000000\n");  // long, 6 mm
  EXPECT_EQ(OpsWith(canvas, "\"20\""), "text 28.000 93.000 \"Arial\" 8.25 #000000 \"20\"\n");
  EXPECT_EQ(OpsWith(canvas, "\"40\""), "text 38.000 94.000 \"Arial\" 8.25 #000000 \"40\"\n");
  EXPECT_EQ(OpsWith(canvas, "line 270.000"), "");
}

}  // namespace
}  // namespace ballplate::platewatch
