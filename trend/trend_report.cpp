#include "trend_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "eval_error.h"
#include "iso_time.h"

namespace ballplate::trend {

using history::StoredCheck;

size_t TrendReport::SignalCount() const {
  size_t count = 0;
  for (const MachineTrend& m : machines) count += m.signals.size();
  return count;
}

std::vector<FigureKind> FiguresOf(const std::string& program) {
  if (program == "ballmap") {
    return {{"largest-radial-deviation", "Largest radial deviation", "µm"},
            {"largest-form", "Largest form value", "µm"}};
  }
  return {{"utilisation", "Utilisation of the permitted error", "%"},
          {"largest-deviation", "Largest |deviation|", "µm"},
          {"mean-deviation", "Mean deviation", "µm"},
          {"slope", "Length-dependent slope", "µm/m"}};
}

std::optional<double> FigureValue(const history::CheckFigures& f, const std::string& key) {
  if (key == "utilisation") return f.utilisation_percent;
  if (key == "largest-deviation" || key == "largest-radial-deviation") return f.largest_deviation_um;
  if (key == "mean-deviation") return f.mean_deviation_um;
  if (key == "slope") return f.slope_um_per_m;
  if (key == "largest-form") return f.largest_form_um;
  return std::nullopt;
}

std::string ValueText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

namespace {

bool Usable(const StoredCheck& check) { return check.outcome == "report"; }

bool InRange(std::int64_t t, std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  return (!from || t >= *from) && (!to || t <= *to);
}

// The chart of the points (check index, value), in time order.
FigureChart MakeChart(const MachineTrend& m, const FigureKind& kind,
                      const std::vector<std::pair<size_t, double>>& points,
                      const TrendOptions& options) {
  FigureChart chart{kind.key, kind.title, kind.unit, {}, {}, 0, 0};
  std::vector<double> values;
  for (const auto& [check, value] : points) {
    if (!std::isfinite(value)) continue;
    chart.checks.push_back(check);
    values.push_back(value);
  }
  const size_t n = values.size();
  size_t base_begin = 0, base_end = std::min(options.baseline_count, n);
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
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m.charts.push_back(MakeChart(m, kind, points, options));
  }
}

}  // namespace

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
    groups[{check.machine, check.program}].emplace_back(*t, std::move(check));
  }

  for (auto& [key, list] : groups) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    MachineTrend m;
    m.machine = key.first;
    m.program = key.second;
    for (auto& [t, check] : list) {
      m.times.push_back(t);
      m.checks.push_back(std::move(check));
    }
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
      if (any) m.charts.push_back(MakeChart(m, kind, points, options));
    }
    report.machines.push_back(std::move(m));
  }

  history::CheckFilter series_filter = filter;
  if (options.sphere && (!options.program || *options.program == "ballmap")) {
    series_filter.program = "ballmap";
    const std::string key = "sphere-" + std::to_string(*options.sphere);
    const std::string title = "Sphere " + std::to_string(*options.sphere) + ": radial deviation";
    AddSeriesCharts(report.machines, "ballmap", store.SphereSeries(series_filter, *options.sphere),
                    {key.c_str(), title.c_str(), "µm"}, options);
  }
  if (options.pair && (!options.program || *options.program == "platewatch")) {
    series_filter.program = "platewatch";
    const auto [i, j] = *options.pair;
    const std::string key = "pair-" + std::to_string(i) + "-" + std::to_string(j);
    const std::string title = "Pair " + std::to_string(i) + "-" + std::to_string(j) + ": deviation";
    AddSeriesCharts(report.machines, "platewatch", store.PairSeries(series_filter, i, j),
                    {key.c_str(), title.c_str(), "µm"}, options);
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
        auto at = std::find(utilisation->checks.begin(), utilisation->checks.end(), i);
        if (at != utilisation->checks.end()) {
          const size_t index = static_cast<size_t>(at - utilisation->checks.begin());
          auto& signals = utilisation->chart.signals;
          auto place = std::find_if(signals.begin(), signals.end(),
                                    [&](const ChartSignal& s) { return s.index > index; });
          signals.insert(place, ChartSignal{index, Rule::kOutsidePermitted});
          continue;
        }
      }
      // No utilisation to mark it on: the count of pairs outside stands for it.
      m.signals.push_back({i, "pairs-outside", Rule::kOutsidePermitted,
                           static_cast<double>(f.pairs_outside.value_or(0))});
    }
    for (const FigureChart& chart : m.charts) {
      for (const ChartSignal& s : chart.chart.signals) {
        if (s.index < chart.shown_begin || s.index >= chart.shown_end) continue;
        m.signals.push_back({chart.checks[s.index], chart.key, s.rule, chart.chart.values[s.index]});
      }
    }
    // By check, then in the order found (charts, then rules).
    std::stable_sort(m.signals.begin(), m.signals.end(),
                     [](const CheckSignal& a, const CheckSignal& b) { return a.check < b.check; });
    std::erase_if(m.signals, [&](const CheckSignal& s) {
      return s.check < m.shown_begin || s.check >= m.shown_end;
    });
  }
  return report;
}

}  // namespace ballplate::trend
