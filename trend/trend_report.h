// The trends of a history: the checks of each machine and program, one
// control chart per figure, and the signals in the chosen window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control_chart.h"
#include "history_store.h"

namespace ballplate::trend {

struct TrendOptions {
  std::optional<std::string> machine, program;
  // The window that is charted and whose signals count, seconds since 1970,
  // inclusive. The baseline and the run rules also see the checks before it.
  std::optional<std::int64_t> since, until;
  // Baseline: the first `baseline_count` usable checks of each figure, or
  // those measured within [baseline_since, baseline_until] when either is set.
  size_t baseline_count = 20;
  std::optional<std::int64_t> baseline_since, baseline_until;
  ChartSettings settings;
  std::optional<long> sphere;                   // a ballmap sphere's radial deviation
  std::optional<std::pair<long, long>> pair;    // a platewatch pair's deviation
};

// One charted figure: "utilisation", "Utilisation", "%".
struct FigureChart {
  std::string key, title, unit;
  std::vector<size_t> checks;  // for each point of the chart, its check
  ControlChart chart;
  size_t shown_begin = 0, shown_end = 0;  // the points in the window
};

struct CheckSignal {
  size_t check = 0;    // index into MachineTrend::checks
  std::string figure;  // FigureChart::key, or "pairs-outside"
  Rule rule = Rule::kBeyondLimits;
  double value = 0;    // the figure's value at that check
};

struct MachineTrend {
  std::string machine, program;
  std::vector<history::StoredCheck> checks;  // all of them, by measured_at
  std::vector<std::int64_t> times;           // measured_at of each check
  size_t shown_begin = 0, shown_end = 0;     // the checks in the window
  std::vector<FigureChart> charts;
  std::vector<CheckSignal> signals;  // in the window, by check, chart, rule
};

struct TrendReport {
  std::vector<MachineTrend> machines;  // by machine, then program
  // The stored checks that could not be read, each named with the cause.
  std::vector<std::string> left_out;
  size_t SignalCount() const;
};

// Reads the checks of the selection from the store and computes every chart.
// Raises history::HistoryError when the store cannot be read; a check whose
// stored time cannot be read is left out and named in `left_out`.
TrendReport BuildTrends(history::HistoryStore& store, const TrendOptions& options);

// The figures a program's checks are charted by, in chart order, as
// {key, title, unit}.
struct FigureKind {
  const char* key;
  const char* title;
  const char* unit;
};
std::vector<FigureKind> FiguresOf(const std::string& program);

// A figure of a check by its key; nothing when the check lacks it.
std::optional<double> FigureValue(const history::CheckFigures& figures, const std::string& key);

// "%.6g" of the value, the way the signal lines and the tables show it.
std::string ValueText(double value);

}  // namespace ballplate::trend
