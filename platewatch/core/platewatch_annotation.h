// Platewatch's verdict on the annotated page (--annotate): a ring around
// every mark outside the permitted error, and the footer's figures and
// legend.
#pragma once

#include <vector>

#include "canvas.h"
#include "monitoring_plot.h"
#include "page_bands.h"
#include "platewatch_results.h"

namespace ballplate::platewatch {

inline constexpr Color kRingBlue{0, 0, 200};
inline constexpr double kOutsideRingRadius = 2;  // mm, around a mark 2 mm wide

// Rings the marks of the pairs outside A + L/K on a drawn chart, each a blue
// circle around its mark; the marks are the chart's red crosses, one per
// pair in the order of the sequence. A ring that reaches the frame of the
// chart drawn with `scales` is cleared inside first (RaiseMarks), so that it
// and its mark stand whole over the frame.
void RingPairsOutside(Canvas& canvas, const PairVerdicts& verdicts, const ChartScales& scales);

// The footer: A and K, "n of N pairs within A + L/K" with the pairs outside,
// the largest deviation with its pair, and the legend of the chart's colours.
PageFooter PlatewatchFooter(const ChartPlan& plan, const PairVerdicts& verdicts,
                            char decimal_mark);

}  // namespace ballplate::platewatch
