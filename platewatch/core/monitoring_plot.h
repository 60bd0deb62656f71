// The monitoring chart: frame, zero line, limit lines, one red cross per
// pair, the monitoring factor's title, then the axes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "canvas.h"
#include "chart_scales.h"
#include "deviations.h"
#include "measured_distances.h"
#include "var_file.h"

namespace ballplate::platewatch {

inline constexpr Color kLimitGreen{0, 200, 0};
inline constexpr Color kMarkRed{200, 0, 0};

// What the chart is drawn with: A and K of VAR.txt and the scales they give
// with the data.
struct ChartPlan {
  double mpe_a = 0;  // µm
  double mpe_k = 0;
  ChartScales scales;
};

// The chart's first stage: A and K read from VAR.txt and the scales
// computed. Raises EvalError when A or K is not a number, K is 0, or the
// scales meet an arithmetic fault.
ChartPlan PlanChart(const VarFile& var, const MeasuredDistances& measured,
                    const Deviations& deviations, double sheet_factor);

// The frame, the zero line and the two limit lines, from +-A at distance 0
// to +-(A + (DistMax + 20)/K) on the right edge.
void DrawChartBody(Canvas& canvas, const ChartScales& scales, double mpe_a, double dist_max);

// "ÜBERWACHUNGSFAKTOR = " and the factor rounded to two decimals (an exact
// half to the even digit), with `decimal_mark`.
std::string FactorTitle(double factor, char decimal_mark);

// The centres of the chart's marks on a drawn chart (its first red mark
// set), one per pair in the order of the sequence; null when no pair is
// marked.
const std::vector<Point>* MarkCentres(const Canvas& canvas);

// How far `p` (canvas mm) lies from the nearest line of the frame: the top
// and bottom edges, the deviation axis, the right edge.
double DistanceToFrame(Point p, const ChartScales& scales);

// The marks (indices into `centres`) within `reach` mm of the frame.
std::vector<size_t> MarksAtFrame(const std::vector<Point>& centres, const ChartScales& scales,
                                 double reach);

// Puts the marks `raised` over the frame: a white disc of `clear` mm around
// each clears the frame and the ticks there, then the cross of every mark
// near the frame is drawn again, so that each stands whole. Adds nothing
// when `raised` is empty.
void RaiseMarks(Canvas& canvas, const ChartScales& scales, const std::vector<Point>& centres,
                const std::vector<size_t>& raised, double clear);

// A cross reaches the frame within its half width and a hair (a pixel at
// 96 dpi); it is then cleared this far around, a gap on either side of it.
inline constexpr double kFrameReachSlack = 0.3;
inline constexpr double kMarkClearRadius = 1.6;

// The chart's later stages, which a run names in its failure messages: the
// marks once the first pair is marked (the title follows them), the axes.
enum class ChartStage { kFirstPairMarked, kAxes };

// Draws the planned chart in its stages: the chart body, the marks, the title
// in pair mode (line 20 of VAR.txt not "KO" or "PA"), then the axes, and last
// the marks that reach the frame raised over it (RaiseMarks); `reached`
// hears of each later stage as it begins. The scales are never widened for
// the marks: a chart whose marks stay clear of the frame gets nothing more.
void DrawMonitoringChart(Canvas& canvas, const ChartPlan& plan, const VarFile& var,
                         const MeasuredDistances& measured, const Deviations& deviations,
                         char decimal_mark, const std::function<void(ChartStage)>& reached);

}  // namespace ballplate::platewatch
