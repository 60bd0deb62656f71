// The trends as text: the signal lines of stdout, CSV and JSON of the checks
// with their figures and signals.
#pragma once

#include <string>

#include "eval_folder.h"
#include "trend_report.h"

namespace ballplate::trend {

// One line per machine and program with a finding, worst first: its
// status and its sentence, "signal  CMM-3 platewatch: drifting ...";
// empty when every machine is in control with nothing improved.
std::string StatusLines(const TrendReport& report);

// One line per signal in the window, "machine  measured_at  figure  rule
// value", and "  improved" after a change for the better (two blanks
// between the fields); empty when there is none.
std::string SignalLines(const TrendReport& report);

// The checks of the window, a row each: who and when, the outcome, every
// figure, the charted sphere or pair, and the signals ("figure:rule; ...").
void WriteTrendCsv(const TrendReport& report, const ByteSink& sink);

// What the JSON states besides the report.
struct TrendContext {
  std::string version;
  std::string history;  // as it may be shown
  size_t baseline_count = 20;
  std::optional<long> interval_days;
  std::string baseline_since, baseline_until, since, until, machine, program;  // empty: not set
  ChartSettings settings;
};

// The whole report: settings, per machine and program the charts (centre,
// limits, each point with its moving range, EWMA and signals) and the checks
// of the window; last, the signals as the lines of stdout list them.
void WriteTrendJson(const TrendReport& report, const TrendContext& context, const ByteSink& sink);

// The signals of each check of a machine, "figure:rule; ..." in order.
std::vector<std::string> SignalsByCheck(const MachineTrend& machine);

// The value of a charted figure at each check (sphere and pair charts), or
// nothing where the chart has no point.
std::vector<std::optional<double>> ChartValueByCheck(const MachineTrend& machine,
                                                     const FigureChart& chart);

}  // namespace ballplate::trend
