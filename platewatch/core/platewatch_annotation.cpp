/*
 * Adds platewatch's verdict to a drawn chart and builds the page footer. RingPairsOutside locates
 * the red marks through MarkCentres, so it runs on a canvas that already holds the chart. It
 * clears the frame under rings that reach it, then draws a blue circle per pair outside.
 * PlatewatchFooter turns the verdicts and A and K into footer text and the legend.
 */
#include "platewatch_annotation.h"

#include <cmath>
#include <string>

#include "number_text.h"
#include "platewatch_results.h"

namespace ballplate::platewatch {

void RingPairsOutside(Canvas& canvas, const PairVerdicts& verdicts, const ChartScales& scales) {
  const auto& outside = verdicts.outside;
  if (outside.empty()) return;
  const std::vector<Point>* marks = MarkCentres(canvas);
  if (marks == nullptr) return;
  // The rings are added after the marks, which the canvas may move while it
  // grows: the centres are taken first.
  std::vector<Point> centres;
  std::vector<size_t> at_frame;
  for (const PairVerdicts::Outside& pair : outside) {
    // A pair index with no mark is skipped, for both its ring and its clearing.
    if (pair.k >= marks->size()) continue;
    centres.push_back((*marks)[pair.k]);
    // A ring reaches the frame when its centre is within its radius plus the slack. at_frame holds
    // pair indices into `marks`, as RaiseMarks takes them.
    if (DistanceToFrame(centres.back(), scales) <= kOutsideRingRadius + kFrameReachSlack) {
      at_frame.push_back(pair.k);
    }
  }
  // A ring that reaches the frame is cleared inside, its mark whole in it.
  RaiseMarks(canvas, scales, *marks, at_frame, kOutsideRingRadius);
  const int width = canvas.LineWidth();
  canvas.SetLineWidth(1);
  for (const Point& p : centres) canvas.Circle(p.x, p.y, kOutsideRingRadius, kRingBlue);
  canvas.SetLineWidth(width);
}

PageFooter PlatewatchFooter(const ChartPlan& plan, const PairVerdicts& verdicts,
                            char decimal_mark) {
  PageFooter footer;
  // The page verdict is set only when the verdicts hold one.
  if (verdicts.HasVerdict()) footer.verdict = PageVerdict(verdicts.rule, verdicts.decisions);
  footer.lines.push_back("A = " + FormatNumber(plan.mpe_a, decimal_mark) +
                         " µm, K = " + FormatNumber(plan.mpe_k, decimal_mark) +
                         ": a pair is within when |deviation| <= A + L/K µm at its measured "
                         "distance L in mm");
  // At most 12 pairs are named. With 15 outside, 12 are listed, then "and 3 more".
  constexpr size_t kNamed = 12;
  const auto& outside = verdicts.outside;
  const size_t count = verdicts.pair_count;
  std::string verdict = std::to_string(count - outside.size()) + " of " + std::to_string(count) +
                        " pairs within A + L/K";
  if (!outside.empty()) {
    verdict += "; " + std::to_string(outside.size()) + " outside, ringed: ";
    for (size_t n = 0; n < outside.size() && n < kNamed; ++n) {
      verdict += (n == 0 ? "" : ", ") + PairName(outside[n].i, outside[n].j);
    }
    if (outside.size() > kNamed) {
      verdict += " and " + std::to_string(outside.size() - kNamed) + " more";
    }
  }
  footer.lines.push_back(verdict);
  if (const auto& largest = verdicts.largest) {
    footer.lines.push_back("Largest deviation " + FormatSingle(largest->deviation_um, decimal_mark) +
                           " µm at " + PairName(largest->i, largest->j));
  }
  footer.legend = {
      {LegendMark::kCross, kMarkRed, "deviation of a pair (µm) over its measured distance (mm)"},
      {LegendMark::kLine, kLimitGreen, "limits ±(A + L/K)"},
      {LegendMark::kRing, kRingBlue, "pair outside A + L/K"},
  };
  return footer;
}

}  // namespace ballplate::platewatch
