#include "trend_report.h"

#include <gtest/gtest.h>

#include "eval_error.h"
#include "fake_history.h"
#include "iso_time.h"
#include "trend_outputs.h"

namespace ballplate::trend {
namespace {

using testing::Day;
using testing::FakeHistory;

// M1 (platewatch): ten checks in control (utilisation 40, 42, ...), a failed
// one, then one with a pair outside its permitted error. M2 (ballmap): five
// checks in control.
FakeHistory LabHistory() {
  FakeHistory h;
  for (int day = 1; day <= 10; ++day) {
    history::CheckFigures& f = h.Add("M1", "platewatch", Day(day)).figures;
    const double u = day % 2 ? 40 : 42;
    f.utilisation_percent = u;
    f.largest_deviation_um = u / 10;
    f.slope_um_per_m = day % 2 ? 1 : 2;
    f.pairs_outside = 0;
  }
  h.Add("M1", "platewatch", Day(11), "failure");
  history::CheckFigures& last = h.Add("M1", "platewatch", Day(12)).figures;
  last.utilisation_percent = 120;
  last.largest_deviation_um = 12;
  last.slope_um_per_m = 1.5;
  last.pairs_outside = 1;
  for (int day = 1; day <= 5; ++day) {
    history::CheckFigures& f = h.Add("M2", "ballmap", Day(day)).figures;
    f.largest_deviation_um = day % 2 ? 3 : 3.1;
    f.largest_form_um = 1;
  }
  return h;
}

TrendOptions BaselineOfTen() {
  TrendOptions o;
  o.baseline_count = 10;
  return o;
}

std::vector<std::string> Keys(const MachineTrend& m) {
  std::vector<std::string> keys;
  for (const FigureChart& c : m.charts) keys.push_back(c.key);
  return keys;
}

TEST(TrendReport, ChartsEachMachineAndProgramByItsFigures) {
  FakeHistory h = LabHistory();
  const TrendReport r = BuildTrends(h, BaselineOfTen());
  ASSERT_EQ(r.machines.size(), 2u);
  const MachineTrend& m1 = r.machines[0];
  EXPECT_EQ(m1.machine + " " + m1.program, "M1 platewatch");
  // No mean deviation was recorded: no chart of it.
  EXPECT_EQ(Keys(m1), (std::vector<std::string>{"utilisation", "largest-deviation", "slope"}));
  EXPECT_EQ(Keys(r.machines[1]), (std::vector<std::string>{"largest-radial-deviation", "largest-form"}));
  // The failed check is listed, not charted.
  EXPECT_EQ(m1.checks.size(), 12u);
  const FigureChart& u = m1.charts[0];
  EXPECT_EQ(u.chart.values.size(), 11u);
  EXPECT_EQ(u.checks.back(), 11u);
  EXPECT_DOUBLE_EQ(u.chart.centre, 41);
  EXPECT_DOUBLE_EQ(u.chart.mean_mr, 2);

  // The check outside its permitted error signals whatever the statistics;
  // here they see it too. M2 is in control.
  EXPECT_EQ(SignalLines(r),
            "M1  2026-01-12T08:00:00Z  utilisation  beyond-limits  120\n"
            "M1  2026-01-12T08:00:00Z  utilisation  moving-range  120\n"
            "M1  2026-01-12T08:00:00Z  utilisation  ewma  120\n"
            "M1  2026-01-12T08:00:00Z  utilisation  outside-permitted  120\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  beyond-limits  12\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  moving-range  12\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  ewma  12\n");
  EXPECT_EQ(r.SignalCount(), 7u);
}

TEST(TrendReport, OutsideThePermittedErrorSignalsAlone) {
  FakeHistory h;
  for (int day = 1; day <= 6; ++day) {
    history::CheckFigures& f = h.Add("M", "platewatch", Day(day)).figures;
    f.utilisation_percent = day % 2 ? 99 : 101;  // in control, but over 100 % every other time
  }
  history::CheckFigures& counted = h.Add("N", "platewatch", Day(1)).figures;
  counted.pairs_outside = 2;  // no utilisation (A and K unusable): the count stands
  EXPECT_EQ(SignalLines(BuildTrends(h, {})),
            "M  2026-01-02T08:00:00Z  utilisation  outside-permitted  101\n"
            "M  2026-01-04T08:00:00Z  utilisation  outside-permitted  101\n"
            "M  2026-01-06T08:00:00Z  utilisation  outside-permitted  101\n"
            "N  2026-01-01T08:00:00Z  pairs-outside  outside-permitted  2\n");
}

TEST(TrendReport, WindowChartsAndReportsItsChecksOnTheWholeBaseline) {
  FakeHistory h = LabHistory();
  struct Case {
    const char* name;
    std::optional<std::string> since, until;
    size_t shown_begin, shown_end, signals;
  };
  const Case cases[] = {
      {"the last check alone", Day(12), std::nullopt, 11, 12, 7},
      {"up to the failed check", std::nullopt, Day(11), 0, 11, 0},
      {"days 3 to 5", "2026-01-03", "2026-01-05T23:59:59Z", 2, 5, 0},
      {"before the first", std::nullopt, "2025-12-01", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrendOptions o = BaselineOfTen();
    if (c.since) o.since = ParseIsoTime(*c.since);
    if (c.until) o.until = ParseIsoTime(*c.until);
    const TrendReport r = BuildTrends(h, o);
    const MachineTrend& m1 = r.machines[0];
    EXPECT_EQ(m1.shown_begin, c.shown_begin);
    EXPECT_EQ(m1.shown_end, c.shown_end);
    EXPECT_EQ(m1.signals.size(), c.signals);
    // The limits come from the first ten checks whatever the window.
    EXPECT_DOUBLE_EQ(m1.charts[0].chart.centre, 41);
  }
}

TEST(TrendReport, BaselineByDateRange) {
  FakeHistory h = LabHistory();
  TrendOptions o;
  o.baseline_since = ParseIsoTime(Day(3));
  o.baseline_until = ParseIsoTime(Day(6));
  const TrendReport r = BuildTrends(h, o);
  const FigureChart& u = r.machines[0].charts[0];
  EXPECT_EQ(u.chart.baseline_begin, 2u);
  EXPECT_EQ(u.chart.baseline_end, 6u);
  EXPECT_DOUBLE_EQ(u.chart.centre, 41);
  // Without a range the default takes all eleven (fewer than 20), 120 too.
  EXPECT_DOUBLE_EQ(BuildTrends(h, {}).machines[0].charts[0].chart.centre, 530.0 / 11);
}

TEST(TrendReport, OneSphereOrPairOverTime) {
  FakeHistory h = LabHistory();
  for (std::int64_t id = 13; id <= 17; ++id) h.spheres[4].push_back({id, 0.5 * static_cast<double>(id)});
  for (std::int64_t id : {1, 2, 3, 12}) h.pairs[{1, 2}].push_back({id, static_cast<double>(id)});
  TrendOptions o;
  o.sphere = 4;
  o.pair = std::pair{1L, 2L};
  const TrendReport r = BuildTrends(h, o);
  const FigureChart& pair = r.machines[0].charts.back();
  EXPECT_EQ(pair.key, "pair-1-2");
  EXPECT_EQ(pair.checks, (std::vector<size_t>{0, 1, 2, 11}));
  EXPECT_EQ(pair.chart.values, (std::vector<double>{1, 2, 3, 12}));
  const FigureChart& sphere = r.machines[1].charts.back();
  EXPECT_EQ(sphere.key, "sphere-4");
  EXPECT_EQ(sphere.unit, "µm");
  EXPECT_EQ(sphere.chart.values, (std::vector<double>{6.5, 7, 7.5, 8, 8.5}));
}

// A row that no reader can place in time (typed by hand, or a year beyond
// four digits) is named and left out; the other checks are charted.
TEST(TrendReport, StoredTimeThatIsNoTimeIsLeftOutAndNamed) {
  FakeHistory h;
  h.Add("M", "ballmap", "last Tuesday");
  h.Add("M", "ballmap", "10000-01-01T00:30:00Z");
  h.Add("M", "ballmap", "2026-03-01T08:30:00Z");
  h.Add("N", "ballmap", "2026-03-02T08:30:00Z");
  const TrendReport report = BuildTrends(h, {});
  ASSERT_EQ(report.left_out.size(), 2u);
  EXPECT_EQ(report.left_out[0],
            "check 1 (M, ballmap): measured_at \"last Tuesday\" is no ISO 8601 time of the "
            "years 0000 to 9999; left out");
  EXPECT_NE(report.left_out[1].find("\"10000-01-01T00:30:00Z\""), std::string::npos);
  ASSERT_EQ(report.machines.size(), 2u);
  EXPECT_EQ(report.machines[0].checks.size(), 1u);
  EXPECT_EQ(report.machines[1].checks.size(), 1u);
}

}  // namespace
}  // namespace ballplate::trend
