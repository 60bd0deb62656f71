#include "trend_plot.h"

#include <gtest/gtest.h>

#include <array>

#include "cairo_renderer.h"
#include "fake_history.h"
#include "iso_time.h"
#include "png_file.h"
#include "test_support.h"
#include "text_metrics.h"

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
  const PageHeading heading{"Ball plate trends", {"History: lab.db"}};
  const Canvas page = TrendPage(r, heading, {});
  EXPECT_EQ(FirstOffPage(page), std::nullopt);
  EXPECT_DOUBLE_EQ(page.Height(), TrendPageHeight(r, heading));

  // Six individuals, five moving ranges, six EWMA points and six of each
  // CUSUM sum; the last point beyond the limits on the individuals chart,
  // its moving range, EWMA and upper CUSUM.
  EXPECT_EQ(CirclesOf(page, kPointColor, 0.6), 6u + 5u + 6u + 2 * 6u);
  EXPECT_EQ(CirclesOf(page, kSignalColor, 1.6), 4u);

  std::string texts;
  for (const TextOp* t : ballplate::testing::TextsOf(page)) texts += t->text + "\n";
  for (const char* part :
       {"Ball plate trends\n", "History: lab.db\n", "Machine CMM-7  ·  ballmap\n",
        "7 checks in the window (1 failed, not charted), 4 signals\n",
        "Fleet overview\n", "signal\n",
        "Baseline: 5 checks, 2026-01-01 to 2026-02-01; fewer than 20, so the limits are provisional.\n",
        "Largest radial deviation (µm)\n", "Individuals (µm)\n", "Moving range (µm)\n",
        "EWMA, λ 0.2, L 3 (µm)\n", "CUSUM, k 0.5, h 5 (µm)\n", "CL 2.16 µm\n", "UCL 3.22 µm\n",
        "LCL 1.10 µm\n", "UCL 1.31 µm\n",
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

TEST(TrendPlot, SpreadLabelsKeepsThemApartAndInside) {
  struct Case {
    std::vector<double> wanted, placed;
  };
  const Case cases[] = {
      {{10, 30}, {10, 30}},                    // apart already
      {{10.5, 10, 11}, {12.6, 10, 15.2}},       // pushed down in their order
      {{98, 99}, {96.4, 99}},                  // the last at the bottom: pushed up
      {{-5, 50}, {0, 50}},                     // none above the top
  };
  for (const Case& c : cases) {
    const std::vector<double> placed = SpreadLabels(c.wanted, 2.6, 0, 99);
    ASSERT_EQ(placed.size(), c.placed.size());
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_NEAR(placed[i], c.placed[i], 1e-9) << i;
  }
}

// The texts of the recorded picture: no two overlap, and the labels of the
// lines have three significant digits and their unit.
TEST(TrendPlot, NoTwoTextsOverlap) {
  FakeHistory h;
  // Utilisation close to its centre: the EWMA's limits and centre lie
  // within a label's height of each other at the chart's scale.
  for (int day = 1; day <= 30; ++day) {
    h.Add("CMM-2", "platewatch", Day(day)).figures.utilisation_percent =
        day == 30 ? 99.5 : 40 + (day % 3) * 0.01;
  }
  const TrendReport r = BuildTrends(h, {});
  const Canvas page = TrendPage(r, {"Ball plate trends", {"History: lab.db"}}, {});
  std::vector<const TextOp*> texts = ballplate::testing::TextsOf(page);
  auto box = [](const TextOp* t) {
    return std::array<double, 4>{t->at.x, t->at.y, t->at.x + TextWidthMm(t->text, t->font),
                                 t->at.y + t->font.size * 0.3528 * 0.9};
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      const auto a = box(texts[i]), b = box(texts[j]);
      const bool overlap = a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
      EXPECT_FALSE(overlap) << "\"" << texts[i]->text << "\" and \"" << texts[j]->text << "\"";
    }
  }
  // The permitted error's line on the utilisation chart.
  std::string all;
  for (const TextOp* t : texts) all += t->text + "\n";
  EXPECT_NE(all.find("permitted 100 %\n"), std::string::npos) << all;
}

TEST(TrendPlot, UncertaintyBarsOnTheGeometryCharts) {
  FakeHistory h;
  for (int day = 1; day <= 5; ++day) {
    history::CheckFigures& f = h.Add("M", "ballmap", Day(day)).figures;
    f.squareness_urad = day;
    f.squareness_uncertainty_urad = day == 3 ? std::optional<double>() : 0.5;
  }
  const TrendReport r = BuildTrends(h, {});
  ASSERT_EQ(r.machines[0].charts.size(), 1u);
  const Canvas panel = PanelCanvas(r.machines[0], r.machines[0].charts[0], Panel::kIndividuals, {});
  // A bar and two caps for each of the four points with an uncertainty.
  EXPECT_EQ(ballplate::testing::CountOf(panel.ToText(), ColorText(kBarColor)), 4u * 3u);
  EXPECT_EQ(FirstOffPage(panel), std::nullopt);
}

TEST(TrendPlot, PageGrowsWithTheCharts) {
  // Each chart adds the same height, and everything stays on the page.
  TrendReport r = SmallReport();
  std::vector<double> heights;
  for (int charts = 1; charts <= 3; ++charts) {
    heights.push_back(TrendPageHeight(r, {}));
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
