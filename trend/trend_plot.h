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

enum class Panel { kIndividuals, kMovingRange, kEwma, kCusum };

// Ticks of the time axis between t0 and t1 (seconds): midnights of whole
// days, weeks (Mondays), months or years, as many as fit `max_labels`.
std::vector<std::int64_t> DateTicks(std::int64_t t0, std::int64_t t1, int max_labels);

// Ticks of a value axis: multiples of 1, 2 or 5 x 10^k, some five of them.
std::vector<double> ValueTicks(double low, double high);

// The places of labels wanted at `ys` (top edges, mm, any order), moved
// apart so that any two are at least `gap` apart and none is above `top`
// nor below `bottom` when there is room for them; each keeps its order.
std::vector<double> SpreadLabels(const std::vector<double>& ys, double gap, double top, double bottom);

// What the page says above the charts: the history and the selection.
struct PageHeading {
  std::string title = "Ball plate trends";
  std::vector<std::string> lines;
};

// Height in mm of the page of `report`.
double TrendPageHeight(const TrendReport& report, const PageHeading& heading);

// Every chart of the report on one page: the heading, the fleet overview,
// then the machines one below the other.
Canvas TrendPage(const TrendReport& report, const PageHeading& heading,
                 const ChartSettings& settings);

// One panel of one figure on a canvas of its own (for the web page).
Canvas PanelCanvas(const MachineTrend& machine, const FigureChart& chart, Panel panel,
                   const ChartSettings& settings);

// The panel's caption: "Individuals (µm)", "Moving range (µm)",
// "EWMA, λ 0.2, L 3 (µm)", "CUSUM, k 0.5, h 5 (µm)".
std::string PanelCaption(Panel panel, const FigureChart& chart, const ChartSettings& settings);

// The pieces of a page, each drawn at (x, y) and returning the y below it.
// A figure: its individuals chart, then EWMA and CUSUM side by side, then
// the moving ranges.
struct FigureLayout {
  double width, individuals_height, small_height;
};
double FigureBlockHeight(const FigureLayout& layout);
double DrawFigure(Canvas& canvas, double x, double y, const FigureLayout& layout,
                  const MachineTrend& machine, const FigureChart& chart,
                  const ChartSettings& settings);
// The machine's name, status sentence (in the status's colour), counts and
// baselines, wrapped to `width`.
double MachineHeaderHeight(const MachineTrend& machine, double width);
double DrawMachineHeader(Canvas& canvas, double x, double y, double width,
                         const MachineTrend& machine);
// Whether the machine has charts to draw: a check in the window.
bool HasCharts(const MachineTrend& machine);
// The fleet overview: a heading and a row per machine.
double OverviewHeight(size_t rows);
double DrawOverview(Canvas& canvas, double x, double y, double width, const TrendReport& report,
                    const std::vector<OverviewRow>& rows);

Color StatusColor(Status status);
// The text cut into lines of at most `width` mm at `points` (at spaces).
std::vector<std::string> WrapText(const std::string& text, double width, double points);
// The text, cut with "…" where it is wider than `width` mm at `points`.
std::string Fitted(const std::string& text, double width, double points, bool bold = false);
// The width of a text in the charts' Arial.
double ChartTextWidth(std::string_view text, double points, bool bold = false);

inline constexpr Color kPointColor{31, 78, 156};
inline constexpr Color kSignalColor{200, 30, 30};
inline constexpr Color kCentreColor{26, 127, 55};
inline constexpr Color kLimitColor{214, 96, 0};
inline constexpr Color kBarColor{120, 150, 200};  // uncertainty bars
inline constexpr Color kGridColor{225, 225, 225};
inline constexpr Color kAxisColor{90, 90, 90};
inline constexpr Color kTextColor{40, 40, 40};

}  // namespace ballplate::trend
