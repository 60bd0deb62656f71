// The trend charts on the canvas: per figure an individuals chart over the
// time of measurement, its moving ranges and the EWMA, each with centre line,
// limits, the points joined, and the signalled points ringed in red.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"
#include "trend_report.h"

namespace ballplate::trend {

enum class Panel { kIndividuals, kMovingRange, kEwma };

// Ticks of the time axis between t0 and t1 (seconds): midnights of whole
// days, weeks (Mondays), months or years, as many as fit `max_labels`.
std::vector<std::int64_t> DateTicks(std::int64_t t0, std::int64_t t1, int max_labels);

// Ticks of a value axis: multiples of 1, 2 or 5 x 10^k, some five of them.
std::vector<double> ValueTicks(double low, double high);

// What the page says above the charts: the history and the selection.
struct PageHeading {
  std::string title = "Ball plate trends";
  std::vector<std::string> lines;
};

// Height in mm of the page of `report`.
double TrendPageHeight(const TrendReport& report);

// Every chart of the report on one page, the machines one below the other.
Canvas TrendPage(const TrendReport& report, const PageHeading& heading,
                 const ChartSettings& settings);

// One panel of one figure on a canvas of its own (for the web page).
Canvas PanelCanvas(const MachineTrend& machine, const FigureChart& chart, Panel panel,
                   const ChartSettings& settings);

// The panel's caption: "Individuals (µm)", "Moving range (µm)",
// "EWMA, λ 0.2, L 3 (µm)".
std::string PanelCaption(Panel panel, const FigureChart& chart, const ChartSettings& settings);

inline constexpr Color kPointColor{31, 78, 156};
inline constexpr Color kSignalColor{200, 30, 30};
inline constexpr Color kCentreColor{26, 127, 55};
inline constexpr Color kLimitColor{214, 96, 0};

}  // namespace ballplate::trend
