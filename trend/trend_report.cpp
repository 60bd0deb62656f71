/*
 * Builds the trend report that the trend sheets and the overview are printed from. BuildTrends
 * reads the selected checks from the store, groups them by machine and program in time order, and
 * marks the window of checks to show. It then builds one control chart per figure, plus any sphere
 * or pair series charts, and gathers each machine's signals inside the window. StatusOf and
 * MachineSentence run last, because they depend on those charts and signals. The other functions
 * turn a finished report into text: the overview rows, the baseline notes, short numbers and the
 * message for a missing series.
 */
#include "trend_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>

#include "eval_error.h"
#include "iso_time.h"

namespace ballplate::trend {

using history::StoredCheck;

// Outside-permitted signals are never marked improved, so they always count here.
size_t TrendReport::SignalCount() const {
  size_t count = 0;
  for (const MachineTrend& m : machines) {
    for (const CheckSignal& s : m.signals) count += s.improved ? 0 : 1;
  }
  return count;
}

// Overdue and no-data machines are not alarms; only the two worst statuses are.
bool TrendReport::AnyAlarm() const {
  return std::any_of(machines.begin(), machines.end(), [](const MachineTrend& m) {
    return m.status.status == Status::kOutsidePermitted || m.status.status == Status::kOutOfControl;
  });
}

// Status is declared worst first, so ascending order puts the worst first. stable_sort keeps the
// machines' own order (machine, then program) among equal statuses.
std::vector<size_t> TrendReport::WorstFirst() const {
  std::vector<size_t> order(machines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return machines[a].status.status < machines[b].status.status;
  });
  return order;
}

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOutsidePermitted: return "outside-permitted";
    case Status::kOutOfControl: return "signal";
    case Status::kOverdue: return "overdue";
    case Status::kNoData: return "no-data";
    case Status::kInControl: return "in-control";
  }
  // Reached only for a value that matches none of the five enumerators.
  return "?";
}

std::string_view StatusWords(Status status) {
  switch (status) {
    case Status::kOutsidePermitted: return "outside the permitted error";
    case Status::kOutOfControl: return "signal";
    case Status::kOverdue: return "overdue";
    case Status::kNoData: return "no data";
    case Status::kInControl: return "in control";
  }
  return "?";
}

// Any program name other than "ballmap", even an unknown one, gets the four general figures.
std::vector<FigureKind> FiguresOf(const std::string& program) {
  if (program == "ballmap") {
    // The distances' utilisation and the geometry are charted when checks
    // recorded them (A and K in VAR.txt; --geometry).
    return {{"utilisation", "Utilisation of the permitted error (distances)", "%", Worse::kUp},
            {"largest-radial-deviation", "Largest radial deviation", "µm", Worse::kUp},
            {"largest-form", "Largest form value", "µm", Worse::kUp},
            {"scale-x", "Scale error X", "µm/m", Worse::kAwayFromZero},
            {"scale-y", "Scale error Y", "µm/m", Worse::kAwayFromZero},
            {"squareness", "Squareness", "µrad", Worse::kAwayFromZero}};
  }
  return {{"utilisation", "Utilisation of the permitted error", "%", Worse::kUp},
          {"largest-deviation", "Largest |deviation|", "µm", Worse::kUp},
          {"mean-deviation", "Mean deviation", "µm", Worse::kEither},
          {"slope", "Length-dependent slope", "µm/m", Worse::kAwayFromZero}};
}

// "largest-deviation" and "largest-radial-deviation" both read largest_deviation_um. Series keys
// such as "sphere-3" give nothing, so callers that look for a last value skip those charts.
std::optional<double> FigureValue(const history::CheckFigures& f, const std::string& key) {
  if (key == "utilisation") return f.utilisation_percent;
  if (key == "largest-deviation" || key == "largest-radial-deviation") return f.largest_deviation_um;
  if (key == "mean-deviation") return f.mean_deviation_um;
  if (key == "slope") return f.slope_um_per_m;
  if (key == "largest-form") return f.largest_form_um;
  if (key == "scale-x") return f.scale_x_um_per_m;
  if (key == "scale-y") return f.scale_y_um_per_m;
  if (key == "squareness") return f.squareness_urad;
  return std::nullopt;
}

// Only the three geometry figures carry an uncertainty; every other key gives nothing.
std::optional<double> FigureUncertainty(const history::CheckFigures& f, const std::string& key) {
  if (key == "scale-x") return f.scale_x_uncertainty_um_per_m;
  if (key == "scale-y") return f.scale_y_uncertainty_um_per_m;
  if (key == "squareness") return f.squareness_uncertainty_urad;
  return std::nullopt;
}

std::string ValueText(double value) {
  char text[32];
  // For example, 0.000123456789 prints as "0.000123457".
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string ShortText(double value) {
  char text[48];
  const double size = std::fabs(value);
  // Non-finite values, nonzero magnitudes below 1e-3 and magnitudes of 1e9 or more fall back to
  // "%.3g", which may use an exponent.
  if (!std::isfinite(value) || (size != 0 && size < 1e-3) || size >= 1e9) {
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
  }
  // Decimals for three significant digits, after rounding to them (9.996
  // is "10.0", not "9.996").
  int decimals = size == 0 ? 0 : std::max(0, 2 - static_cast<int>(std::floor(std::log10(size))));
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  const double rounded = std::fabs(std::strtod(text, nullptr));
  // Rounding can carry into a new leading digit. For 9.996 with two decimals the text is "10.00",
  // and 10 >= 10^(3-2), so the value is printed again with one decimal as "10.0".
  if (decimals > 0 && rounded >= std::pow(10, 3 - decimals)) {
    std::snprintf(text, sizeof text, "%.*f", decimals - 1, value);
  }
  std::string out = text;
  // Drops the sign from a text made only of zeros, such as "-0" for negative zero.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

// Keeps the first ten characters of the UTC text, its YYYY-MM-DD part.
std::string DateText(std::int64_t t) { return FormatUtc(t).substr(0, 10); }

namespace {

// Checks with any other outcome keep their place in checks and times, but they give no chart point
// and are never the last check.
bool Usable(const StoredCheck& check) { return check.outcome == "report"; }

// A missing bound leaves that side open; both bounds are inclusive.
bool InRange(std::int64_t t, std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  return (!from || t >= *from) && (!to || t <= *to);
}

// The chart of the points (check index, value), in time order.
FigureChart MakeChart(const MachineTrend& m, const FigureKind& kind,
                      const std::vector<std::pair<size_t, double>>& points,
                      const TrendOptions& options) {
  FigureChart chart{kind.key, kind.title, kind.unit, kind.worse, {}, {}, {}, 0, 0};
  std::vector<double> values;
  bool any_uncertainty = false;
  for (const auto& [check, value] : points) {
    // Non-finite values give no point, so point indices can differ from check indices;
    // chart.checks maps each point back to its check.
    if (!std::isfinite(value)) continue;
    chart.checks.push_back(check);
    values.push_back(value);
    std::optional<double> u = FigureUncertainty(m.checks[check].figures, kind.key);
    // A negative or non-finite uncertainty counts as none stated.
    if (u && !(std::isfinite(*u) && *u >= 0)) u.reset();
    any_uncertainty = any_uncertainty || u.has_value();
    chart.uncertainties.push_back(u);
  }
  // Empty means no point has an uncertainty; otherwise the vector runs parallel to chart.checks.
  if (!any_uncertainty) chart.uncertainties.clear();
  const size_t n = values.size();
  // By default the baseline is the first baseline_count points. With 35 points and a count of 20
  // it is [0,20); with 12 points it is all 12.
  size_t base_begin = 0, base_end = std::min(options.baseline_count, n);
  // With a date range, the baseline runs from the first point inside it to the last. Points are in
  // time order, so that span is contiguous. If no point falls inside, the range becomes the empty
  // [0,0).
  if (options.baseline_since || options.baseline_until) {
    base_begin = n;
    base_end = 0;
    for (size_t i = 0; i < n; ++i) {
      if (InRange(m.times[chart.checks[i]], options.baseline_since, options.baseline_until)) {
        base_begin = std::min(base_begin, i);
        base_end = i + 1;
      }
    }
    if (base_end == 0) base_begin = 0;
  }
  chart.chart = ComputeControlChart(std::move(values), base_begin, base_end, options.settings);
  // The shown range is in point indices: the points whose check lies in the machine's window, or
  // [0,0) when none does.
  chart.shown_begin = n;
  chart.shown_end = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t c = chart.checks[i];
    if (c >= m.shown_begin && c < m.shown_end) {
      chart.shown_begin = std::min(chart.shown_begin, i);
      chart.shown_end = i + 1;
    }
  }
  if (chart.shown_end == 0) chart.shown_begin = 0;
  return chart;
}

// The series of one sphere or pair, distributed to the groups by check id.
void AddSeriesCharts(std::vector<MachineTrend>& machines, const std::string& program,
                     const std::vector<history::SeriesPoint>& series, const FigureKind& kind,
                     const TrendOptions& options) {
  // Every machine of the program gets this chart, even an empty one. Series points whose id is not
  // in the group, or whose check is unusable, are dropped.
  for (MachineTrend& m : machines) {
    if (m.program != program) continue;
    std::map<std::int64_t, size_t> by_id;
    for (size_t i = 0; i < m.checks.size(); ++i) by_id[m.checks[i].id] = i;
    std::vector<std::pair<size_t, double>> points;
    for (const history::SeriesPoint& p : series) {
      auto found = by_id.find(p.check_id);
      if (found != by_id.end() && Usable(m.checks[found->second])) {
        points.emplace_back(found->second, p.value);
      }
    }
    // Sorting by check index puts the points in time order, whatever order the store returned them
    // in.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m.charts.push_back(MakeChart(m, kind, points, options));
  }
}


// Whether a pattern on `side` of the chart is a change for the better.
// Away from zero, only a figure clearly on one side of zero (its centre
// more than three sigma from it) gets better towards it.
bool Better(const FigureChart& chart, int side) {
  // For kAwayFromZero, take a centre of +5 with a sigma of 1: a run on side -1 counts as better,
  // and a run on side +1 does not. A centre within three sigma of zero is never better. kEither
  // never is.
  const ControlChart& c = chart.chart;
  switch (chart.worse) {
    case Worse::kUp: return side < 0;
    case Worse::kAwayFromZero:
      return side != 0 && c.has_limits && std::fabs(c.centre) > 3 * c.sigma &&
             (side > 0) != (c.centre > 0);
    case Worse::kEither: return false;
  }
  return false;
}

// Checks that lie this close (in checks) belong to one run of signals.
constexpr size_t kRunGap = 3;

// The latest run of the signals that `take` picks: per figure its latest
// run, the figure whose run ends last (then begins first, then comes first
// in chart order). Its start moves back to where the CUSUM's sum on the
// same side began to rise, when the sum was rising there.
std::optional<Finding> LatestRun(const MachineTrend& m,
                                 const std::function<bool(const CheckSignal&)>& take) {
  // first points into m.signals, so the signals must not change while runs are in use. last is the
  // check index of the run's latest signal.
  struct Run {
    const CheckSignal* first;
    size_t last;
  };
  std::vector<std::pair<std::string, Run>> runs;  // by figure, in order of appearance
  for (const CheckSignal& s : m.signals) {
    if (!take(s)) continue;
    auto run = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.first == s.figure; });
    if (run == runs.end()) {
      runs.push_back({s.figure, {&s, s.check}});
    } else if (s.check > run->second.last + kRunGap) {
      run->second = {&s, s.check};
    } else {
      run->second.last = s.check;
    }
  }
  if (runs.empty()) return std::nullopt;
  // Chart order for ties.
  auto rank = [&](const std::string& figure) {
    for (size_t i = 0; i < m.charts.size(); ++i) {
      if (m.charts[i].key == figure) return i;
    }
    return m.charts.size();
  };
  // The comparator ranks the run that ends latest as smallest, then the one that begins earliest,
  // then the one with the lowest chart rank. "pairs-outside" has no chart, so it ranks after every
  // chart.
  const auto& [figure, run] = *std::min_element(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
    if (a.second.last != b.second.last) return a.second.last > b.second.last;
    if (a.second.first->check != b.second.first->check) return a.second.first->check < b.second.first->check;
    return rank(a.first) < rank(b.first);
  });
  Finding f{run.first->check, figure, run.first->rule, run.first->side, run.last};
  for (const FigureChart& chart : m.charts) {
    // Skipped when the finding has side 0 or its chart has no limits, because then there is no
    // CUSUM side to follow back.
    if (chart.key != figure || !chart.chart.has_limits || f.side == 0) continue;
    auto at = std::find(chart.checks.begin(), chart.checks.end(), f.since_check);
    if (at == chart.checks.end()) continue;
    const size_t i = static_cast<size_t>(at - chart.checks.begin());
    const std::vector<size_t>& starts =
        f.side > 0 ? chart.chart.cusum_upper_start : chart.chart.cusum_lower_start;
    // starts[i] <= i means the same-side sum began rising at or before this point. The start is
    // clamped to the chart's shown_begin so it never reaches before the window, and std::min
    // ensures since_check only moves earlier.
    if (starts[i] <= i) f.since_check = std::min(f.since_check, chart.checks[std::max(starts[i], chart.shown_begin)]);
  }
  return f;
}

// A check is outside when its utilisation is over 100 % or any pair lies outside.
bool Outside(const history::CheckFigures& f) {
  return (f.utilisation_percent && *f.utilisation_percent > 100) ||
         (f.pairs_outside && *f.pairs_outside > 0);
}

MachineStatus StatusOf(const MachineTrend& m, const TrendOptions& options) {
  MachineStatus st;
  std::optional<size_t> last_in_window;
  for (size_t i = 0; i < m.checks.size(); ++i) {
    if (!Usable(m.checks[i])) continue;
    // last_check ignores `since` and only honours `until`. last_in_window is the last usable check
    // in the window.
    if (!options.until || m.times[i] <= *options.until) st.last_check = i;
    if (i >= m.shown_begin && i < m.shown_end) last_in_window = i;
  }
  if (st.last_check && options.interval_days) {
    // Due is the last check's time plus the interval in seconds. The machine is overdue only once
    // now is strictly after that.
    st.due = m.times[*st.last_check] + *options.interval_days * std::int64_t{86400};
    st.overdue = options.now > *st.due;
  }
  if (st.last_check && options.now >= m.times[*st.last_check]) {
    // Integer division rounds down, so 1.9 days gives 1. No value is set when now is before the
    // last check.
    st.days_since = static_cast<long>((options.now - m.times[*st.last_check]) / 86400);
  }
  // Where the recent checks begin: a run of signals that ended before them
  // is past.
  size_t recent = m.shown_begin, usable = 0;
  // Walks back from the window's end to the kRecentChecks-th usable check. For usable checks 4, 6,
  // 7 and 9 in the window [0,10), recent is 6. With fewer usable checks, recent is the earliest
  // usable one, or shown_begin when there is none.
  for (size_t i = m.shown_end; i-- > m.shown_begin;) {
    if (!Usable(m.checks[i])) continue;
    recent = i;
    if (++usable == kRecentChecks) break;
  }
  // A finding counts only if its run's last signal falls at or after recent; older runs are past.
  auto current = [&](std::optional<Finding> f) {
    return f && f->latest_check >= recent ? f : std::nullopt;
  };
  // Computed whatever the status; MachineSentence shows it only for in-control.
  st.improved = current(LatestRun(m, [](const CheckSignal& s) { return s.improved; }));
  // Takes priority only when the window's last usable check is outside. It then walks back over
  // the consecutive outside usable checks, skipping unusable ones, to find where that stretch
  // began.
  if (last_in_window && Outside(m.checks[*last_in_window].figures)) {
    st.status = Status::kOutsidePermitted;
    size_t first = *last_in_window;
    for (size_t i = first; i-- > m.shown_begin;) {
      if (!Usable(m.checks[i])) continue;
      if (!Outside(m.checks[i].figures)) break;
      first = i;
    }
    const history::CheckFigures& f = m.checks[first].figures;
    st.finding = Finding{first, f.utilisation_percent ? "utilisation" : "pairs-outside",
                         Rule::kOutsidePermitted, 1, *last_in_window};
  } else if ((st.finding = current(LatestRun(m, [](const CheckSignal& s) { return !s.improved; })))) {
    st.status = Status::kOutOfControl;
  } else if (st.overdue) {
    st.status = Status::kOverdue;
  } else if (!last_in_window) {
    st.status = Status::kNoData;
  }
  return st;
}

std::string WindowText(const TrendOptions& o) {
  if (o.since && o.until) return "between " + DateText(*o.since) + " and " + DateText(*o.until);
  if (o.since) return "since " + DateText(*o.since);
  if (o.until) return "until " + DateText(*o.until);
  return "in the history";
}

// What a run of signals on `side` looks like.
std::string Movement(Rule rule, int side) {
  // Moving-range runs mean more scatter, beyond-limits runs are named by side, and every other
  // rule is described as a drift.
  if (rule == Rule::kMovingRange) return "scattering more";
  if (rule == Rule::kBeyondLimits) return side > 0 ? "above its control limits" : "below its control limits";
  return side > 0 ? "drifting upwards" : "drifting downwards";
}

}  // namespace

// The baseline range is in point indices; chart.checks maps each point to its check and then to
// its stored id.
BaselineNote BaselineOf(const MachineTrend& m, const FigureChart& chart) {
  BaselineNote note;
  const ControlChart& c = chart.chart;
  for (size_t i = c.baseline_begin; i < c.baseline_end; ++i) {
    note.check_ids.push_back(m.checks[chart.checks[i]].id);
  }
  note.short_of_settled = note.check_ids.size() < kSettledBaseline;
  for (const ChartSignal& s : c.signals) {
    // Broken lists the chart's signals whose point lies inside the baseline range.
    if (s.index >= c.baseline_begin && s.index < c.baseline_end) note.broken.push_back(s);
  }
  return note;
}

std::string BaselineText(const MachineTrend& m) {
  // The figures' baselines differ only where a figure lacks checks: told by
  // the counts they have.
  std::vector<size_t> counts;
  std::string text, broken;
  bool provisional = false;
  size_t broken_count = 0;
  std::optional<size_t> first, last;
  for (const FigureChart& chart : m.charts) {
    const BaselineNote note = BaselineOf(m, chart);
    const ControlChart& c = chart.chart;
    // Collects each distinct baseline size once across the charts.
    if (std::find(counts.begin(), counts.end(), note.check_ids.size()) == counts.end()) {
      counts.push_back(note.check_ids.size());
    }
    provisional = provisional || note.short_of_settled;
    if (c.baseline_end > c.baseline_begin) {
      // The date span runs from the earliest first baseline check of any chart to the latest last
      // one.
      first = std::min(first.value_or(chart.checks[c.baseline_begin]), chart.checks[c.baseline_begin]);
      last = std::max(last.value_or(0), chart.checks[c.baseline_end - 1]);
    }
    for (const ChartSignal& s : note.broken) {
      // Names at most three broken rules; the rest are only counted, for the "and N more" tail.
      if (++broken_count > 3) continue;
      if (!broken.empty()) broken += ", ";
      broken += chart.key + " " + std::string(RuleName(s.rule)) + " on " +
                DateText(m.times[chart.checks[s.index]]);
    }
  }
  if (counts.empty()) return "";
  std::sort(counts.begin(), counts.end());
  text = "Baseline: ";
  // Sizes are joined in ascending order, as in "12 or 20 checks".
  for (size_t i = 0; i < counts.size(); ++i) text += (i ? " or " : "") + std::to_string(counts[i]);
  // The singular is used only when the sole size is 1.
  text += counts.size() == 1 && counts[0] == 1 ? " check" : " checks";
  if (first) text += ", " + DateText(m.times[*first]) + " to " + DateText(m.times[*last]);
  // A smallest size below 2 takes precedence over the provisional note.
  if (counts[0] < 2) {
    text += "; too few for limits";
  } else if (provisional) {
    text += "; fewer than " + std::to_string(kSettledBaseline) + ", so the limits are provisional";
  }
  if (broken_count > 3) broken += " and " + std::to_string(broken_count - 3) + " more";
  if (!broken.empty()) text += "; it breaks a rule itself: " + broken;
  return text + ".";
}

std::string MachineSentence(const MachineTrend& m, const std::string& window_text) {
  const MachineStatus& st = m.status;
  std::string out = m.machine + " " + m.program + ": ";
  auto figure_rule = [&](const Finding& f) {
    // EWMA and CUSUM are written in capitals; every other rule uses RuleName.
    const std::string rule = f.rule == Rule::kEwma    ? "EWMA"
                             : f.rule == Rule::kCusum ? "CUSUM"
                                                      : std::string(RuleName(f.rule));
    return "(" + f.figure + ", " + rule + ")";
  };
  auto since = [&](const Finding& f) { return " since " + DateText(m.times[f.since_check]) + " "; };
  switch (st.status) {
    case Status::kOutsidePermitted:
      out += "outside the permitted error" + since(*st.finding) + figure_rule(*st.finding);
      break;
    case Status::kOutOfControl:
      // StatusOf tests the last check for being outside first, so an outside-permitted rule here
      // means that stretch is over.
      if (st.finding->rule == Rule::kOutsidePermitted) {
        out += "within the permitted error again after a check outside it on " +
               DateText(m.times[st.finding->since_check]) + " " + figure_rule(*st.finding);
      } else {
        out += Movement(st.finding->rule, st.finding->side) + since(*st.finding) +
               figure_rule(*st.finding);
      }
      break;
    case Status::kOverdue: out += "overdue, next check due since " + DateText(*st.due); break;
    case Status::kNoData:
      // "no checks" when the group has none in the window, otherwise "no usable check".
      out += m.checks.empty() || m.shown_begin >= m.shown_end ? "no checks " + window_text
                                                               : "no usable check " + window_text;
      break;
    case Status::kInControl:
      out += st.improved ? "improved" + since(*st.improved) + figure_rule(*st.improved) : "in control";
      break;
  }
  // Overdue is appended when a worse status took the sentence.
  if (st.status != Status::kOverdue && st.overdue) out += "; next check due since " + DateText(*st.due);
  if (st.last_check) {
    const size_t i = *st.last_check;
    out += "; last check " + DateText(m.times[i]);
    // The last value comes from the first chart, in chart order, whose figure the last check has.
    for (const FigureChart& chart : m.charts) {
      std::optional<double> v = FigureValue(m.checks[i].figures, chart.key);
      if (!v) continue;
      out += ", " + ShortText(*v) + " " + chart.unit;
      break;
    }
  }
  // The latest check failed: its sheet's message and what caused it.
  if (!m.checks.empty() && !Usable(m.checks.back()) &&
      (!st.last_check || *st.last_check + 1 < m.checks.size())) {
    const history::StoredCheck& c = m.checks.back();
    out += "; check of " + DateText(m.times.back()) + " failed: " + c.failure_message;
    if (!c.failure_cause.empty()) out += " (" + c.failure_cause + ")";
  }
  return out;
}

std::vector<OverviewRow> Overview(const TrendReport& report) {
  std::vector<OverviewRow> rows;
  // Rows follow WorstFirst; row.machine keeps the machine's index into the report.
  for (size_t index : report.WorstFirst()) {
    const MachineTrend& m = report.machines[index];
    const MachineStatus& st = m.status;
    OverviewRow row;
    row.machine = index;
    row.name = m.machine;
    row.program = m.program;
    row.status = StatusWords(st.status);
    if (st.status == Status::kInControl && st.improved) row.status += ", improved";
    if (st.status != Status::kOverdue && st.overdue) row.status += ", overdue";
    // Since comes from the finding, or else from an improvement. The improvement can also give a
    // date for overdue or no-data rows.
    const std::optional<Finding>& f = st.finding ? st.finding : st.improved;
    if (f) row.since = DateText(m.times[f->since_check]);
    if (st.last_check) {
      row.last_check = DateText(m.times[*st.last_check]);
      for (const FigureChart& chart : m.charts) {
        if (std::optional<double> v = FigureValue(m.checks[*st.last_check].figures, chart.key)) {
          row.figure = ShortText(*v) + " " + chart.unit;
          break;
        }
      }
    }
    if (st.days_since) row.days_since = std::to_string(*st.days_since);
    if (st.due) row.next_due = DateText(*st.due);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> OverviewCells(const OverviewRow& r) {
  return {r.name, r.program, r.status, r.since, r.last_check, r.figure, r.days_since, r.next_due};
}

std::string MissingSeries(history::HistoryStore& store, const TrendOptions& options,
                          const TrendReport& report) {
  // Whether a chart `key` of a machine of `program` holds a point; nothing
  // when the selection has no machine of that program.
  auto held = [&](const std::string& program, const std::string& key) -> std::optional<bool> {
    std::optional<bool> found;
    for (const MachineTrend& m : report.machines) {
      if (m.program != program) continue;
      found = found.value_or(false);
      for (const FigureChart& c : m.charts) {
        if (c.key == key && !c.chart.values.empty()) found = true;
      }
    }
    return found;
  };
  history::CheckFilter filter;
  filter.machine = options.machine;
  // Plates number their spheres from 1 on; the probe stops at the first
  // number that no check holds, at the latest where the readers stop.
  constexpr long kLastProbed = 1000;
  if (options.sphere && held("ballmap", "sphere-" + std::to_string(*options.sphere)) == false) {
    filter.program = "ballmap";
    long last = 0;
    while (last < kLastProbed && !store.SphereSeries(filter, last + 1).empty()) ++last;
    return "--sphere " + std::to_string(*options.sphere) +
           ": no ballmap check of the selection holds that sphere; " +
           (last == 0 ? std::string("they hold no sphere results")
                      : "they hold spheres 1 to " + std::to_string(last));
  }
  if (options.pair) {
    const auto [i, j] = *options.pair;
    const std::string ij = std::to_string(i) + "-" + std::to_string(j);
    if (held("platewatch", "pair-" + ij) == false) {
      filter.program = "platewatch";
      // The pairs of a plate's sequences: from sphere 1, or from the one before.
      std::vector<std::string> found;
      long last = 1;
      for (long k = 2; k <= kLastProbed; ++k) {
        const bool from_first = !store.PairSeries(filter, 1, k).empty();
        // k > 2 because at k = 2 the chained pair 1-2 is the same as the pair from the first
        // sphere.
        const bool chained = k > 2 && !store.PairSeries(filter, k - 1, k).empty();
        // Stops at the first k that neither pair reaches. At most four example pairs are named.
        if (!from_first && !chained) break;
        last = k;
        if (found.size() < 4) found.push_back(from_first ? "1-" + std::to_string(k) : std::to_string(k - 1) + "-" + std::to_string(k));
      }
      std::string held_text = "they hold no pair results";
      if (!found.empty()) {
        held_text = "their pairs join spheres 1 to " + std::to_string(last) + " (";
        for (const std::string& p : found) held_text += p + ", ";
        held_text += "...)";
      }
      return "--pair " + ij + ": no platewatch check of the selection holds that pair; " + held_text;
    }
  }
  return "";
}

TrendReport BuildTrends(history::HistoryStore& store, const TrendOptions& options) {
  history::CheckFilter filter;
  filter.machine = options.machine;
  filter.program = options.program;
  std::vector<StoredCheck> checks = store.Checks(filter);

  // Group by machine and program, each in time order.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, StoredCheck>>>
      groups;
  TrendReport report;
  for (StoredCheck& check : checks) {
    // A row whose time cannot be read goes to left_out, and the loop continues with the next row.
    std::optional<std::int64_t> t = ParseIsoTime(check.measured_at);
    if (!t) {
      // One unreadable row (written by hand, or by an older program) must
      // not hide every other machine's trend.
      report.left_out.push_back("check " + std::to_string(check.id) + " (" + check.machine +
                                ", " + check.program + "): measured_at " +
                                Quoted(check.measured_at) +
                                " is no ISO 8601 time of the years 0000 to 9999; left out");
      continue;
    }
    // The map's key order makes report.machines ordered by machine, then program.
    groups[{check.machine, check.program}].emplace_back(*t, std::move(check));
  }

  for (auto& [key, list] : groups) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      // Equal times fall back to the stored id, so the order does not depend on how the store
      // returned them.
      return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    MachineTrend m;
    m.machine = key.first;
    m.program = key.second;
    for (auto& [t, check] : list) {
      m.times.push_back(t);
      m.checks.push_back(std::move(check));
    }
    // The window is [shown_begin, shown_end) in check indices. It is contiguous because times are
    // sorted, and it is [0,0) when no check falls inside.
    m.shown_begin = m.checks.size();
    for (size_t i = 0; i < m.checks.size(); ++i) {
      if (InRange(m.times[i], options.since, options.until)) {
        m.shown_begin = std::min(m.shown_begin, i);
        m.shown_end = i + 1;
      }
    }
    if (m.shown_end == 0) m.shown_begin = 0;
    for (const FigureKind& kind : FiguresOf(m.program)) {
      std::vector<std::pair<size_t, double>> points;
      bool any = false;
      for (size_t i = 0; i < m.checks.size(); ++i) {
        std::optional<double> v = FigureValue(m.checks[i].figures, kind.key);
        any = any || v.has_value();
        if (v && Usable(m.checks[i])) points.emplace_back(i, *v);
      }
      // A figure is charted when any check has it, even an unusable one; such a chart can have no
      // points.
      if (any) m.charts.push_back(MakeChart(m, kind, points, options));
    }
    report.machines.push_back(std::move(m));
  }

  // The series keep the machine filter; only the program is replaced below.
  history::CheckFilter series_filter = filter;
  // A series is asked for only when the program selection allows that program.
  if (options.sphere && (!options.program || *options.program == "ballmap")) {
    series_filter.program = "ballmap";
    const std::string n = std::to_string(*options.sphere);
    AddSeriesCharts(report.machines, "ballmap", store.SphereSeries(series_filter, *options.sphere),
                    {"sphere-" + n, "Sphere " + n + ": radial deviation", "µm", Worse::kUp},
                    options);
  }
  if (options.pair && (!options.program || *options.program == "platewatch")) {
    series_filter.program = "platewatch";
    const auto [i, j] = *options.pair;
    const std::string ij = std::to_string(i) + "-" + std::to_string(j);
    AddSeriesCharts(report.machines, "platewatch", store.PairSeries(series_filter, i, j),
                    {"pair-" + ij, "Pair " + ij + ": deviation", "µm", Worse::kAwayFromZero},
                    options);
  }

  // A pair or sphere outside its permitted error is a signal whatever the
  // statistics say; it is marked on the utilisation chart.
  for (MachineTrend& m : report.machines) {
    FigureChart* utilisation = nullptr;
    for (FigureChart& chart : m.charts) {
      if (chart.key == "utilisation") utilisation = &chart;
    }
    for (size_t i = 0; i < m.checks.size(); ++i) {
      const history::CheckFigures& f = m.checks[i].figures;
      const bool outside = (f.utilisation_percent && *f.utilisation_percent > 100) ||
                           (f.pairs_outside && *f.pairs_outside > 0);
      if (!outside || !Usable(m.checks[i])) continue;
      if (utilisation) {
        // The mark goes before the first signal with a higher index, so the signals stay ordered
        // by point. If the check has no point on the utilisation chart, control falls through to a
        // pairs-outside signal.
        auto at = std::find(utilisation->checks.begin(), utilisation->checks.end(), i);
        if (at != utilisation->checks.end()) {
          const size_t index = static_cast<size_t>(at - utilisation->checks.begin());
          auto& signals = utilisation->chart.signals;
          auto place = std::find_if(signals.begin(), signals.end(),
                                    [&](const ChartSignal& s) { return s.index > index; });
          signals.insert(place, ChartSignal{index, Rule::kOutsidePermitted, 1});
          continue;
        }
      }
      // No utilisation to mark it on: the count of pairs outside stands for it.
      m.signals.push_back({i, "pairs-outside", Rule::kOutsidePermitted,
                           static_cast<double>(f.pairs_outside.value_or(0)), 1, false});
    }
    for (const FigureChart& chart : m.charts) {
      for (const ChartSignal& s : chart.chart.signals) {
        // Only signals on points in the window become machine signals.
        if (s.index < chart.shown_begin || s.index >= chart.shown_end) continue;
        m.signals.push_back({chart.checks[s.index], chart.key, s.rule, chart.chart.values[s.index],
                             s.side, s.rule != Rule::kOutsidePermitted && Better(chart, s.side)});
      }
    }
    // By check, then in the order found (charts, then rules).
    std::stable_sort(m.signals.begin(), m.signals.end(),
                     [](const CheckSignal& a, const CheckSignal& b) { return a.check < b.check; });
    // Removes the pairs-outside signals added above for checks outside the window.
    std::erase_if(m.signals, [&](const CheckSignal& s) {
      return s.check < m.shown_begin || s.check >= m.shown_end;
    });
    // StatusOf needs the final signals, and the sentence needs the status, so this order matters.
    m.status = StatusOf(m, options);
    m.status.sentence = MachineSentence(m, WindowText(options));
  }
  return report;
}

}  // namespace ballplate::trend
