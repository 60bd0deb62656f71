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
  // A machine whose last usable check is older than this, at `now`, is
  // overdue. `now` is seconds since 1970.
  std::optional<long> interval_days;
  std::int64_t now = 0;
};

// Which way a figure gets worse: up (a utilisation, a largest value), away
// from zero (a signed slope or deviation), or either way (a mean).
enum class Worse { kUp, kAwayFromZero, kEither };

// A baseline has fewer points than this: its limits are provisional.
inline constexpr size_t kSettledBaseline = 20;

// One charted figure: "utilisation", "Utilisation", "%".
struct FigureChart {
  std::string key, title, unit;
  Worse worse = Worse::kEither;
  std::vector<size_t> checks;  // for each point of the chart, its check
  // The standard uncertainty of each point, where the check states one
  // (ballmap's geometry); empty when none does.
  std::vector<std::optional<double>> uncertainties;
  ControlChart chart;
  size_t shown_begin = 0, shown_end = 0;  // the points in the window
};

struct CheckSignal {
  size_t check = 0;    // index into MachineTrend::checks
  std::string figure;  // FigureChart::key, or "pairs-outside"
  Rule rule = Rule::kBeyondLimits;
  double value = 0;    // the figure's value at that check
  int side = 0;        // as ChartSignal::side
  bool improved = false;  // a change for the better: no cause for alarm
};

// What a machine needs, worst first: a check outside the permitted error,
// a signal of the statistics, a check overdue, no usable check to judge.
enum class Status { kOutsidePermitted, kOutOfControl, kOverdue, kNoData, kInControl };
// "outside-permitted", "signal", "overdue", "no-data", "in-control".
std::string_view StatusName(Status status);
// "outside the permitted error", "signal", "overdue", "no data", "in control".
std::string_view StatusWords(Status status);

// A run of signals of one figure: where it began and what started it.
struct Finding {
  size_t since_check = 0;  // index into MachineTrend::checks
  std::string figure;      // FigureChart::key, or "pairs-outside"
  Rule rule = Rule::kBeyondLimits;
  int side = 0;
  size_t latest_check = 0;  // the run's last signal
};

// A run of signals that ended before the last this many usable checks of
// the window is past: the machine is back in control.
inline constexpr size_t kRecentChecks = 3;

struct MachineStatus {
  Status status = Status::kInControl;
  std::optional<Finding> finding;   // what made the status outside-permitted or signal
  std::optional<Finding> improved;  // a change for the better among the recent checks
  std::optional<size_t> last_check;      // the last usable check, any time
  std::optional<std::int64_t> due;       // its time plus the interval
  std::optional<long> days_since;        // whole days from the last usable check to now
  bool overdue = false;
  std::string sentence;  // one line for a person, see MachineSentence
};

// How a chart's limits were formed.
struct BaselineNote {
  std::vector<std::int64_t> check_ids;  // the stored ids of its points
  bool short_of_settled = false;        // fewer than kSettledBaseline points
  std::vector<ChartSignal> broken;      // signals among the baseline points
};


struct MachineTrend {
  std::string machine, program;
  std::vector<history::StoredCheck> checks;  // all of them, by measured_at
  std::vector<std::int64_t> times;           // measured_at of each check
  size_t shown_begin = 0, shown_end = 0;     // the checks in the window
  std::vector<FigureChart> charts;
  std::vector<CheckSignal> signals;  // in the window, by check, chart, rule
  MachineStatus status;
};

BaselineNote BaselineOf(const MachineTrend& machine, const FigureChart& chart);

// The machine's baselines in a sentence: "Baseline: 12 checks, 2026-01-05
// to 2026-03-23; fewer than 20, so the limits are provisional; it breaks a
// rule itself: utilisation beyond-limits on 2026-02-02."; empty without charts.
std::string BaselineText(const MachineTrend& machine);

struct TrendReport {
  std::vector<MachineTrend> machines;  // by machine, then program
  // The stored checks that could not be read, each named with the cause.
  std::vector<std::string> left_out;
  // The signals that are no change for the better.
  size_t SignalCount() const;
  // Whether a machine's status is outside-permitted or signal.
  bool AnyAlarm() const;
  // The machines' indices, worst status first, then by machine and program.
  std::vector<size_t> WorstFirst() const;
};

// Reads the checks of the selection from the store and computes every chart.
// Raises history::HistoryError when the store cannot be read; a check whose
// stored time cannot be read is left out and named in `left_out`.
TrendReport BuildTrends(history::HistoryStore& store, const TrendOptions& options);

// When --sphere or --pair names what no check of the selection holds: the
// message that says so with the numbers that exist; else empty.
std::string MissingSeries(history::HistoryStore& store, const TrendOptions& options,
                          const TrendReport& report);

// One row of the fleet overview, each cell as shown.
struct OverviewRow {
  size_t machine = 0;  // index into TrendReport::machines
  std::string name, program, status, since, last_check, figure, days_since, next_due;
};
// The overview's column headings, in order of the row's texts.
inline constexpr const char* kOverviewHeadings[] = {
    "Machine", "Program", "Status", "Since", "Last check", "Last value", "Days since", "Next due"};
// The rows, worst status first.
std::vector<OverviewRow> Overview(const TrendReport& report);
// The row's texts in the order of kOverviewHeadings.
std::vector<std::string> OverviewCells(const OverviewRow& row);

// The figures a program's checks are charted by, in chart order, as
// {key, title, unit}.
struct FigureKind {
  std::string key, title, unit;
  Worse worse = Worse::kEither;
};
std::vector<FigureKind> FiguresOf(const std::string& program);

// A figure of a check by its key; nothing when the check lacks it.
std::optional<double> FigureValue(const history::CheckFigures& figures, const std::string& key);
// The standard uncertainty of that figure, where the check states one.
std::optional<double> FigureUncertainty(const history::CheckFigures& figures, const std::string& key);

// "%.6g" of the value, the way the signal lines and the tables show it.
std::string ValueText(double value);

// Three significant digits without a power of ten for what a reader reads at
// a glance (labels, the status): "126", "0.0118", "1235", "84.0".
std::string ShortText(double value);

// The machine's status in one sentence for a person:
// "CMM-3 platewatch: drifting upwards since 2026-06-01 (utilisation, EWMA);
// last check 2026-07-20, 84.0 %". `window_text` says what the window is
// ("between 2026-01-01 and 2026-02-01") for a machine without checks in it.
std::string MachineSentence(const MachineTrend& machine, const std::string& window_text);

// The time as a date, "2026-06-01".
std::string DateText(std::int64_t t);

}  // namespace ballplate::trend
