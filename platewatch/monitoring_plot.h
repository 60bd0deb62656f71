// The monitoring chart: frame, zero line, limit lines, one red cross per
// pair, the monitoring factor's title, then the axes and the save.
#pragma once

#include <string>

#include "canvas.h"
#include "chart_scales.h"
#include "deviations.h"
#include "measured_distances.h"

namespace ballplate {
class Evaluation;
}  // namespace ballplate

// Platewatch's steps and what they compute.
namespace ballplate::platewatch {

inline constexpr Color kLimitGreen{0, 200, 0};
inline constexpr Color kMarkRed{200, 0, 0};

// The frame, the zero line and the two limit lines, from +-A at distance 0
// to +-(A + (DistMax + 20)/K) on the right edge.
void DrawChartBody(Canvas& canvas, const ChartScales& scales, double mpe_a, double dist_max);

// "ÜBERWACHUNGSFAKTOR = " and the factor rounded to two decimals (an exact
// half to the even digit), with `decimal_mark`.
std::string FactorTitle(double factor, char decimal_mark);

// Everything `Plot` draws, in its order and with its error texts, but not the
// save: scales and chart body under "GRAPHIK FEHLER", the marks (the error
// text becomes "FEHLER MIT DEM ÜBERWACHUNGSFAKTOR" once the first pair is
// marked), the title in pair mode (ChainMode of VAR.txt not set), the axes under "GRAPHIK FEHLER 2".
void DrawMonitoringChart(Evaluation& evaluation, const MeasuredDistances& measured,
                         const Deviations& deviations);

// The step Plot: draws the chart and saves the report.
void Plot(Evaluation& evaluation, const MeasuredDistances& measured,
          const Deviations& deviations);

}  // namespace ballplate::platewatch
