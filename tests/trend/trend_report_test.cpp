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
            "M1  2026-01-12T08:00:00Z  utilisation  cusum  120\n"
            "M1  2026-01-12T08:00:00Z  utilisation  outside-permitted  120\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  beyond-limits  12\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  moving-range  12\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  ewma  12\n"
            "M1  2026-01-12T08:00:00Z  largest-deviation  cusum  12\n");
  EXPECT_EQ(r.SignalCount(), 9u);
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
      {"the last check alone", Day(12), std::nullopt, 11, 12, 9},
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

// One platewatch machine's utilisation: twenty checks at 40 and 42 in turn
// (centre 41, sigma 1.77), then `after`, a check a day.
FakeHistory UtilisationSeries(const std::vector<double>& after) {
  FakeHistory h;
  for (int day = 1; day <= 20 + static_cast<int>(after.size()); ++day) {
    const double u = day <= 20 ? (day % 2 ? 40 : 42) : after[static_cast<size_t>(day - 21)];
    h.Add("CMM-3", "platewatch", Day(day)).figures.utilisation_percent = u;
  }
  return h;
}

TEST(TrendReport, StatusOfAMachineFromItsSeries) {
  struct Case {
    const char* name;
    std::vector<double> after;
    std::optional<std::string> since;      // the window's start
    std::optional<long> interval_days;
    Status status;
    const char* sentence;
    bool alarms;  // a status that needs the lab: outside-permitted or signal
  };
  const Case cases[] = {
      // Two of three beyond two sigma (44.5) on day 25; the CUSUM's sum last
      // stood at zero on day 19, so the rise is dated from day 20.
      {"drift up", {42, 43, 44, 45, 46, 47}, std::nullopt, std::nullopt, Status::kOutOfControl,
       "CMM-3 platewatch: drifting upwards since 2026-01-20 (utilisation, two-of-three); "
       "last check 2026-01-26, 47.0 %", true},
      // Six falling from day 20's 42 to day 25; the lower sum rose from day 21.
      {"drift down: better", {40, 39, 38, 37, 36, 35}, std::nullopt, std::nullopt,
       Status::kInControl,
       "CMM-3 platewatch: improved since 2026-01-21 (utilisation, six-trend); "
       "last check 2026-01-26, 35.0 %", false},
      {"a step", {41, 55, 55, 55}, std::nullopt, std::nullopt, Status::kOutOfControl,
       "CMM-3 platewatch: above its control limits since 2026-01-22 (utilisation, beyond-limits); "
       "last check 2026-01-24, 55.0 %", true},
      // The spike's signals (the CUSUM's last on day 25) ended before the last
      // three checks: past, the machine is back in control.
      {"a spike, then back in control", {55, 40, 42, 40, 42, 40, 42, 40, 42}, std::nullopt,
       std::nullopt, Status::kInControl,
       "CMM-3 platewatch: in control; last check 2026-02-01, 42.0 %", false},
      {"stable", {40, 42, 40, 42}, std::nullopt, std::nullopt, Status::kInControl,
       "CMM-3 platewatch: in control; last check 2026-01-24, 42.0 %", false},
      {"outside the permitted error", {41, 120}, std::nullopt, std::nullopt,
       Status::kOutsidePermitted,
       "CMM-3 platewatch: outside the permitted error since 2026-01-22 (utilisation, "
       "outside-permitted); last check 2026-01-22, 120 %", true},
      // Now is 2026-02-10: the last check of 2026-01-24 was due again a week later.
      {"overdue", {40, 42, 40, 42}, std::nullopt, 7, Status::kOverdue,
       "CMM-3 platewatch: overdue, next check due since 2026-01-31; last check 2026-01-24, 42.0 %",
       false},
      {"an empty window", {40, 42}, "2026-02-01", std::nullopt, Status::kNoData,
       "CMM-3 platewatch: no checks since 2026-02-01; last check 2026-01-22, 42.0 %", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHistory h = UtilisationSeries(c.after);
    TrendOptions o;
    if (c.since) o.since = ParseIsoTime(*c.since);
    o.interval_days = c.interval_days;
    o.now = *ParseIsoTime("2026-02-10T00:00:00Z");
    const TrendReport r = BuildTrends(h, o);
    ASSERT_EQ(r.machines.size(), 1u);
    EXPECT_EQ(StatusName(r.machines[0].status.status), StatusName(c.status));
    EXPECT_EQ(r.machines[0].status.sentence, c.sentence);
    EXPECT_EQ(r.AnyAlarm(), c.alarms);
  }
}

TEST(TrendReport, StatusLinesOnlyForMachinesWithAFindingWorstFirst) {
  FakeHistory h = UtilisationSeries({41, 120});
  for (int day = 1; day <= 22; ++day) {
    h.Add("CMM-1", "platewatch", Day(day)).figures.utilisation_percent = day % 2 ? 50 : 52;
  }
  h.Add("CMM-0", "platewatch", Day(1));  // a check without any figure
  h.Add("CMM-9", "platewatch", Day(23), "failure").failure_cause = "MESSDATA.txt:3: no number";
  TrendOptions o;
  o.now = *ParseIsoTime("2026-01-30T00:00:00Z");
  EXPECT_EQ(StatusLines(BuildTrends(h, o)),
            "outside-permitted  CMM-3 platewatch: outside the permitted error since 2026-01-22 "
            "(utilisation, outside-permitted); last check 2026-01-22, 120 %\n"
            "no-data  CMM-9 platewatch: no usable check in the history; check of 2026-01-23 "
            "failed: FEHLER BEI DER AUSWERTUNG (MESSDATA.txt:3: no number)\n");
}

// A baseline of fewer than twenty checks, or one that breaks a rule
// itself, is said, with the checks that formed it.
TEST(TrendReport, BaselineTellsHowItWasFormed) {
  FakeHistory h;
  for (int day = 1; day <= 12; ++day) {
    h.Add("M", "platewatch", Day(day)).figures.utilisation_percent = day == 12 ? 60 : (day % 2 ? 40 : 42);
  }
  const TrendReport r = BuildTrends(h, {});
  const MachineTrend& m = r.machines[0];
  const BaselineNote note = BaselineOf(m, m.charts[0]);
  EXPECT_EQ(note.check_ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(note.short_of_settled);
  EXPECT_FALSE(note.broken.empty());
  // The 60 lifts the centre to 42.5: the checks before it lie below.
  EXPECT_EQ(BaselineText(m),
            "Baseline: 12 checks, 2026-01-01 to 2026-01-12; fewer than 20, so the limits are "
            "provisional; it breaks a rule itself: utilisation nine-one-side on 2026-01-09, "
            "utilisation nine-one-side on 2026-01-10, utilisation nine-one-side on 2026-01-11 "
            "and 2 more.");
}

TEST(TrendReport, SphereOrPairThatNoCheckHoldsIsNamedWithThoseThatExist) {
  FakeHistory h = LabHistory();
  for (long j = 2; j <= 25; ++j) h.pairs[{1, j}].push_back({1, 1.0});
  for (long s = 1; s <= 25; ++s) h.spheres[s].push_back({13, 1.0});
  TrendOptions o;
  o.pair = std::pair{1L, 26L};
  EXPECT_EQ(MissingSeries(h, o, BuildTrends(h, o)),
            "--pair 1-26: no platewatch check of the selection holds that pair; their pairs join "
            "spheres 1 to 25 (1-2, 1-3, 1-4, 1-5, ...)");
  o.pair = std::pair{1L, 25L};
  EXPECT_EQ(MissingSeries(h, o, BuildTrends(h, o)), "");
  o.pair.reset();
  o.sphere = 26;
  EXPECT_EQ(MissingSeries(h, o, BuildTrends(h, o)),
            "--sphere 26: no ballmap check of the selection holds that sphere; they hold spheres 1 to 25");
}

// Ballmap checks recorded with the plate's geometry: scale X, scale Y and
// squareness charted with each point's uncertainty; checks without it have
// no such charts.
TEST(TrendReport, GeometryOverTimeWithItsUncertainties) {
  FakeHistory h;
  for (int day = 1; day <= 4; ++day) {
    history::CheckFigures& f = h.Add("M", "ballmap", Day(day)).figures;
    f.largest_deviation_um = 1;
    if (day == 2) continue;  // recorded without --geometry
    f.scale_x_um_per_m = day;
    f.scale_x_uncertainty_um_per_m = 0.25 * day;
    f.scale_y_um_per_m = -day;
    f.squareness_urad = 3;
    f.squareness_uncertainty_urad = 1.5;
  }
  h.Add("N", "ballmap", Day(1)).figures.largest_deviation_um = 1;
  const TrendReport r = BuildTrends(h, {});
  const MachineTrend& m = r.machines[0];
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"largest-radial-deviation", "scale-x", "scale-y",
                                                "squareness"}));
  const FigureChart& x = m.charts[1];
  EXPECT_EQ(x.unit, "µm/m");
  EXPECT_EQ(x.checks, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(x.uncertainties, (std::vector<std::optional<double>>{0.25, 0.75, 1.0}));
  EXPECT_TRUE(m.charts[2].uncertainties.empty());  // scale Y without its uncertainty
  EXPECT_EQ(Keys(r.machines[1]), (std::vector<std::string>{"largest-radial-deviation"}));
}

TEST(TrendReport, ShortTextHasThreeSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {126.047, "126"}, {0.0118301, "0.0118"}, {84, "84.0"}, {9.996, "10.0"}, {1234.6, "1235"},
      {-3.14159, "-3.14"}, {0, "0"}, {-0.0001, "-0.0001"}, {0.00001234, "1.23e-05"}, {2.5e12, "2.5e+12"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ShortText(value), text) << value;
}

}  // namespace
}  // namespace ballplate::trend
