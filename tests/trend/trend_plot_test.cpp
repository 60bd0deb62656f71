#include "trend_plot.h"

#include <gtest/gtest.h>

#include "cairo_renderer.h"
#include "fake_history.h"
#include "iso_time.h"
#include "png_file.h"
#include "test_support.h"

namespace ballplate::trend {
namespace {

using testing::Day;
using testing::FakeHistory;

std::vector<std::string> Dates(const std::vector<std::int64_t>& ticks) {
  std::vector<std::string> out;
  for (std::int64_t t : ticks) out.push_back(FormatUtc(t).substr(0, 10));
  return out;
}

TEST(TrendPlot, DateTicksFallOnWholeDaysWeeksMonthsOrYears) {
  struct Case {
    const char* from;
    const char* to;
    int max_labels;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"2026-03-01T10:00Z", "2026-03-04T10:00Z", 8, {"2026-03-02", "2026-03-03", "2026-03-04"}},
      // Weeks start on Mondays (2026-03-02 is one).
      {"2026-03-01T00:00Z", "2026-03-25T00:00Z", 5,
       {"2026-03-02", "2026-03-09", "2026-03-16", "2026-03-23"}},
      {"2026-01-15T00:00Z", "2026-06-20T00:00Z", 7,
       {"2026-02-01", "2026-03-01", "2026-04-01", "2026-05-01", "2026-06-01"}},
      {"2026-01-15T00:00Z", "2026-06-20T00:00Z", 6, {"2026-03-01", "2026-05-01"}},
      {"2025-11-20T00:00Z", "2026-08-20T00:00Z", 4, {"2026-01-01", "2026-04-01", "2026-07-01"}},
      {"2021-06-01T00:00Z", "2026-06-01T00:00Z", 8,
       {"2022-01-01", "2023-01-01", "2024-01-01", "2025-01-01", "2026-01-01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(Dates(DateTicks(*ParseIsoTime(c.from), *ParseIsoTime(c.to), c.max_labels)), c.expected);
  }
}

TEST(TrendPlot, ValueTicksAreRoundSteps) {
  EXPECT_EQ(ValueTicks(0.3, 4.7), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(ValueTicks(-12, 13), (std::vector<double>{-10, -5, 0, 5, 10}));
  EXPECT_EQ(ValueTicks(1, 1), std::vector<double>{});
}

// Six checks, the last far off: points, lines and rings on the page.
TrendReport SmallReport() {
  FakeHistory h;
  const double values[] = {2, 2.4, 2, 2.4, 2, 9};
  for (int i = 0; i < 6; ++i) {
    h.Add("CMM-7", "ballmap", Day(1 + 7 * i)).figures.largest_deviation_um = values[i];
  }
  h.Add("CMM-7", "ballmap", Day(50), "failure");
  TrendOptions o;
  o.baseline_count = 5;
  return BuildTrends(h, o);
}

size_t CirclesOf(const Canvas& canvas, Color color, double radius) {
  size_t n = 0;
  for (const DrawOp& op : canvas.Ops()) {
    const ArcOp* arc = std::get_if<ArcOp>(&op);
    n += arc && arc->full && arc->color == color && arc->radius == radius;
  }
  return n;
}

TEST(TrendPlot, PageShowsEveryPointLimitsAndRingsTheSignals) {
  const TrendReport r = SmallReport();
  ASSERT_EQ(r.machines.size(), 1u);
  ASSERT_EQ(r.machines[0].charts.size(), 1u);  // no form values recorded
  const Canvas page = TrendPage(r, {"Ball plate trends", {"History: lab.db"}}, {});
  EXPECT_EQ(FirstOffPage(page), std::nullopt);
  EXPECT_DOUBLE_EQ(page.Height(), TrendPageHeight(r));

  // Six individuals, five moving ranges, six EWMA points; the last point
  // beyond the limits on the individuals chart, its moving range and EWMA.
  EXPECT_EQ(CirclesOf(page, kPointColor, 0.6), 6u + 5u + 6u);
  EXPECT_EQ(CirclesOf(page, kSignalColor, 1.6), 3u);

  std::string texts;
  for (const TextOp* t : ballplate::testing::TextsOf(page)) texts += t->text + "\n";
  for (const char* part :
       {"Ball plate trends\n", "History: lab.db\n", "Machine CMM-7  ·  ballmap\n",
        "7 checks in the window (1 failed, not charted), 3 signals\n",
        "Largest radial deviation (µm)\n", "Individuals (µm)\n", "Moving range (µm)\n",
        "EWMA, λ 0.2, L 3 (µm)\n", "CL 2.16\n", "UCL 3.224\n", "LCL 1.096\n", "UCL 1.3068\n",
        "2026-01-05\n", "2026-02-02\n"}) {
    EXPECT_NE(texts.find(part), std::string::npos) << part << "\n" << texts;
  }

  // Each panel's centre line crosses its box.
  EXPECT_GE(ballplate::testing::CountOf(page.ToText(), ColorText(kCentreColor)), 3u);

  // The page as pixels: its size at 96 dpi.
  const std::string png = RenderPng(page, 96);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(TrendPlot, PageGrowsWithTheCharts) {
  // Each chart adds the same height, and everything stays on the page.
  TrendReport r = SmallReport();
  std::vector<double> heights;
  for (int charts = 1; charts <= 3; ++charts) {
    heights.push_back(TrendPageHeight(r));
    EXPECT_EQ(FirstOffPage(TrendPage(r, {}, {})), std::nullopt) << charts;
    r.machines[0].charts.push_back(r.machines[0].charts[0]);
  }
  EXPECT_GT(heights[1] - heights[0], 50);
  EXPECT_DOUBLE_EQ(heights[2] - heights[1], heights[1] - heights[0]);
  // An empty selection still makes a page that says so.
  const Canvas empty = TrendPage(TrendReport{}, {}, {});
  EXPECT_NE(empty.ToText().find("No checks in the selection."), std::string::npos);
}

}  // namespace
}  // namespace ballplate::trend
