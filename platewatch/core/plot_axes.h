// The axes of the monitoring chart: deviation ticks every 0.5 µm (numbered
// every 1 µm), or, where numbers every micrometre would overlap, numbered
// every 2, 5, 10, 20, 50, ... µm with a short tick halfway; distance ticks
// every 20 or 50 mm (each numbered), the two zeros and the unit captions.
#pragma once

#include <string_view>

#include "canvas.h"
#include "text_metrics.h"
#include "chart_scales.h"

namespace ballplate::platewatch {

inline constexpr double kYTickStep = 0.5;  // µm
inline constexpr float kTextShift = 1.5f;  // mm

// Where the deviation ticks of one side end. The limit's number text is split
// at the decimal mark; d is the first digit after it (0 when the text has no
// fraction). The end is the integer part + 1 when d > 5 (above the zero line)
// or d >= 5 (below it), otherwise the integer part + 0.5. The last tick lies
// one step below the end, so never beyond the limit.
enum class TickSide { kAbove, kBelow };
struct DeviationTicks {
  double end = 0;    // µm
  double count = 0;  // n = end / 0.5 - 1; ticks k = 1 .. n (none when n < 1)
};
DeviationTicks DeviationTickEnd(double grid_limit, TickSide side, char decimal_mark);

// Micrometres from one deviation number to the next: 1 while numbers every
// micrometre stand at least a line of text apart (`dev_scale` canvas mm per
// µm, text of `points`), otherwise the smallest of 2, 5, 10, 20, 50, ... that
// does. A scale of 0 (no number step fits) raises EvalError.
double DeviationNumberStep(float dev_scale, double points);

// 20 mm up to a largest distance of 500 mm, 50 mm beyond.
int DistanceTickStep(double dist_max);

// Draws the axes onto the chart that `scales` describes, in the canvas's
// current font. Raises EvalError when an axis side would need more ticks
// than a chart can show (100000: only an axis that its frame does not hold,
// or distances of metres), or a coordinate does not fit single precision.
void DrawAxes(Canvas& canvas, const ChartScales& scales, double dist_max, char decimal_mark);

}  // namespace ballplate::platewatch
