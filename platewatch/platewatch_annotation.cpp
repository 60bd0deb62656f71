/*
 * Marks, on a chart already drawn, the pairs whose deviation lies outside A + L/K, and builds the
 * footer text for the page. PairsOutside returns the positions of those pairs. RingPairsOutside
 * finds the red crosses on the canvas and draws a blue ring at each listed position.
 * PlatewatchFooter walks the sequence once to name the pairs outside and find the largest
 * deviation. Position k means the same pair in the deviations, the measured distances and the
 * crosses.
 */
#include "platewatch_annotation.h"

#include <cmath>
#include <string>

#include "number_text.h"
#include "platewatch_results.h"

namespace ballplate::platewatch {

std::vector<size_t> PairsOutside(const ChartPlan& plan, const MeasuredDistances& measured,
                                 const Deviations& deviations) {
  std::vector<size_t> outside;
  // The loop stops at the shorter list, so neither is read past its end.
  for (size_t k = 0; k < deviations.Dev.size() && k < measured.MeasDist.size(); ++k) {
    const double permitted = PermittedError(plan.mpe_a, plan.mpe_k, measured.MeasDist[k]);
    if (!WithinLimit(deviations.Dev[k], permitted)) outside.push_back(k);
  }
  return outside;
}

void RingPairsOutside(Canvas& canvas, const std::vector<size_t>& outside) {
  if (outside.empty()) return;
  const CrossesOp* marks = nullptr;
  // When several red crosses ops exist, the last one is used.
  for (const DrawOp& op : canvas.Ops()) {
    if (const auto* crosses = std::get_if<CrossesOp>(&op); crosses && crosses->color == kMarkRed) {
      marks = crosses;
    }
  }
  if (marks == nullptr) return;
  // The rings are added after the marks, which the canvas may move while it
  // grows: the centres are taken first.
  std::vector<Point> centres;
  for (size_t k : outside) {
    // A position beyond the crosses drawn is skipped.
    if (k < marks->centres.size()) centres.push_back(marks->centres[k]);
  }
  // The rings are drawn with width 1, and the earlier width is restored afterwards.
  const int width = canvas.LineWidth();
  canvas.SetLineWidth(1);
  for (const Point& p : centres) canvas.Circle(p.x, p.y, kOutsideRingRadius, kRingBlue);
  canvas.SetLineWidth(width);
}

PageFooter PlatewatchFooter(const ChartPlan& plan, const PairSequence& sequence,
                            const Deviations& deviations, const std::vector<size_t>& outside,
                            char decimal_mark) {
  PageFooter footer;
  footer.lines.push_back("A = " + FormatNumber(plan.mpe_a, decimal_mark) +
                         " µm, K = " + FormatNumber(plan.mpe_k, decimal_mark) +
                         ": a pair is within when |deviation| <= A + L/K µm at its measured "
                         "distance L in mm");

  // The names of the first pairs outside, and the largest deviation, found
  // along the sequence once.
  constexpr size_t kNamed = 12;
  std::vector<std::string> outside_names;
  long largest_i = 0, largest_j = 0;
  float largest = 0;
  bool any = false;
  size_t k = 0, next_outside = 0;
  ForEachPair(sequence, [&](long i, long j) {
    if (k >= deviations.Dev.size()) return;
    // This match relies on outside being in ascending position order, as PairsOutside returns it.
    if (next_outside < outside.size() && outside[next_outside] == k) {
      if (outside_names.size() < kNamed) outside_names.push_back(PairName(i, j));
      ++next_outside;
    }
    const float dev = deviations.Dev[k];
    // The strict comparison keeps the first pair among equal largest values.
    if (!any || std::fabs(dev) > std::fabs(largest)) {
      largest = dev, largest_i = i, largest_j = j, any = true;
    }
    ++k;
  });
  const size_t count = deviations.Dev.size();
  // With 45 pairs and 1 outside this gives "44 of 45 pairs within A + L/K".
  std::string verdict = std::to_string(count - outside.size()) + " of " + std::to_string(count) +
                        " pairs within A + L/K";
  if (!outside.empty()) {
    verdict += "; " + std::to_string(outside.size()) + " outside, ringed: ";
    for (size_t n = 0; n < outside_names.size(); ++n) {
      verdict += (n == 0 ? "" : ", ") + outside_names[n];
    }
    // With 15 pairs outside, 12 are named and " and 3 more" follows.
    if (outside.size() > kNamed) {
      verdict += " and " + std::to_string(outside.size() - kNamed) + " more";
    }
  }
  footer.lines.push_back(verdict);
  if (any) {
    footer.lines.push_back("Largest deviation " + FormatSingle(largest, decimal_mark) +
                           " µm at " + PairName(largest_i, largest_j));
  }
  footer.legend = {
      {LegendMark::kCross, kMarkRed, "deviation of a pair (µm) over its measured distance (mm)"},
      {LegendMark::kLine, kLimitGreen, "limits ±(A + L/K)"},
      {LegendMark::kRing, kRingBlue, "pair outside A + L/K"},
  };
  return footer;
}

}  // namespace ballplate::platewatch
