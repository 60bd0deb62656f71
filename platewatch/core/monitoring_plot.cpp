/*
 * Draws the monitoring chart onto a canvas in a fixed order. PlanChart reads A and K and computes
 * the scales. DrawMonitoringChart then draws the body lines, one red cross per pair, the title in
 * pair mode and the axes. Last, it draws again, over white discs, the marks that reach the frame.
 * MarkCentres finds the marks as the first red cross set on the canvas, so the marks must be the
 * first red crosses drawn. DistanceToFrame and MarksAtFrame measure in canvas mm against the frame
 * that the scales give.
 */
#include "monitoring_plot.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "checked_arithmetic.h"
#include "eval_error.h"
#include "number_text.h"
#include "plot_axes.h"
#include "single_precision.h"

namespace ballplate::platewatch {
namespace {

constexpr Point kTitleAt{107.95, 4.233};

// A line with each end rounded to single precision, as the canvas takes it.
void ChartLine(Canvas& canvas, double x1, double y1, double x2, double y2, Color color,
               const char* what) {
  SingleLine(canvas, x1, y1, x2, y2, color, std::string("a coordinate of the ") + what);
}

// Marks every pair; `reached` hears once the first pair is marked.
void DrawMarks(Canvas& canvas, const ChartScales& scales, const MeasuredDistances& measured,
               const Deviations& deviations, const std::function<void(ChartStage)>& reached) {
  // Both lists are read at the same index k below, so their lengths are checked before anything is
  // drawn.
  size_t pairs = deviations.Dev.size();
  if (measured.MeasDist.size() != pairs) {
    throw EvalError("the distances and the deviations do not cover the same pairs");
  }
  // With no pair no cross set is added and `reached` never hears kFirstPairMarked.
  if (pairs == 0) return;
  std::vector<Point> centres;
  centres.reserve(pairs);
  for (size_t k = 0; k < pairs; ++k) {
    // The deviation's product with the scale is formed in single precision.
    float offset = deviations.Dev[k] * scales.DevScale;
    std::string_view what = "the position of a point mark";
    float x = ToSingle(scales.X(measured.MeasDist[k]), what);
    // Canvas y grows downward (the top edge has the smaller y), so a positive deviation puts its
    // mark above the zero line.
    float y = ToSingle(scales.ChartZeroY - static_cast<double>(offset), what);
    centres.push_back({x, y});
    // The stage is announced after the first centre is computed but before any cross reaches the
    // canvas.
    if (k == 0) reached(ChartStage::kFirstPairMarked);
  }
  // All crosses go in as one op, so entry k of the set that MarkCentres later returns is pair k.
  canvas.Crosses(std::move(centres), kTickSize / 2.0, kMarkRed);
}

}  // namespace

double DistanceToFrame(Point p, const ChartScales& s) {
  const double left = kChartOriginX, right = kChartRight;
  const double top = s.TopEdge(), bottom = s.BottomEdge();
  // Inside the frame this is the distance to the nearest of the four edges; it ignores the zero
  // and limit lines.
  const double inside = std::min({p.x - left, right - p.x, p.y - top, bottom - p.y});
  if (inside > 0) return inside;
  // A point on or outside the frame is measured to each edge as a segment: outside_x is how far p
  // lies beyond the left or right end, and 0 when it lies between them. Example: p 3 mm left of
  // the axis and 4 mm above the top gives to_top = to_left = 5.
  const double outside_x = std::max({0.0, left - p.x, p.x - right});
  const double outside_y = std::max({0.0, top - p.y, p.y - bottom});
  const double to_top = std::hypot(outside_x, p.y - top);
  const double to_bottom = std::hypot(outside_x, p.y - bottom);
  const double to_left = std::hypot(p.x - left, outside_y);
  const double to_right = std::hypot(p.x - right, outside_y);
  return std::min({to_top, to_bottom, to_left, to_right});
}

const std::vector<Point>* MarkCentres(const Canvas& canvas) {
  // The first red mark set: the marks raised over the frame come after it.
  for (const DrawOp& op : canvas.Ops()) {
    // The returned pointer points into the canvas's op list and holds only until the canvas grows
    // again.
    if (const auto* crosses = std::get_if<CrossesOp>(&op); crosses && crosses->color == kMarkRed) {
      return &crosses->centres;
    }
  }
  return nullptr;
}

std::vector<size_t> MarksAtFrame(const std::vector<Point>& centres, const ChartScales& scales,
                                 double reach) {
  std::vector<size_t> at;
  for (size_t k = 0; k < centres.size(); ++k) {
    if (DistanceToFrame(centres[k], scales) <= reach) at.push_back(k);
  }
  return at;
}

void RaiseMarks(Canvas& canvas, const ChartScales& scales, const std::vector<Point>& centres,
                const std::vector<size_t>& raised, double clear) {
  if (raised.empty()) return;
  // The canvas may move the centres while it grows: what is drawn is taken
  // first. A disc lies within `clear` of the frame's reach, so every cross
  // it may touch lies near the frame; those are all drawn again.
  const double half = kTickSize / 2.0;
  std::vector<Point> discs;
  for (size_t k : raised) discs.push_back(centres[k]);
  // A disc centre lies within half + slack of the frame, and a cross that the disc of radius
  // `clear` can touch has its centre within clear + half of that disc centre. The sum is the reach
  // within which every cross is redrawn.
  const double near = half + kFrameReachSlack + clear + half;
  std::vector<Point> again;
  for (size_t k : MarksAtFrame(centres, scales, near)) again.push_back(centres[k]);
  // All discs are drawn before the crosses, so no disc covers a cross that was just redrawn.
  for (const Point& p : discs) canvas.FillDisc(p.x, p.y, clear, kWhite);
  const int width = canvas.LineWidth();
  // The crosses are redrawn at width 1 whatever the current width is, and the caller's width is
  // restored afterwards.
  canvas.SetLineWidth(1);
  canvas.Crosses(std::move(again), half, kMarkRed);
  canvas.SetLineWidth(width);
}

ChartPlan PlanChart(const VarFile& var, const MeasuredDistances& measured,
                    const Deviations& deviations, double sheet_factor) {
  ChartPlan plan;
  plan.mpe_a = var.MpeAValue();
  plan.mpe_k = var.MpeKValue();
  // K divides the distance in A + L/K, so zero is refused before the scales are computed.
  if (plan.mpe_k == 0) FailInVar(var_line::kMpeK, "MpeK " + Quoted(var.MpeK) + " is zero");
  plan.scales = ComputeChartScales(measured.DistMax, deviations.DevMin, deviations.DevMax,
                                   plan.mpe_a, plan.mpe_k, sheet_factor);
  return plan;
}

void DrawChartBody(Canvas& canvas, const ChartScales& s, double mpe_a, double dist_max) {
  const double top = s.TopEdge(), bottom = s.BottomEdge();
  // The limit lines run past the largest measured distance by 20 mm on the distance scale.
  const double limit_end_x = s.X(dist_max + 20);
  const double half_span = s.LimitSpan / 2;
  const Color fore = canvas.ForeColor();
  // The zero line starts 2 mm left of the deviation axis.
  ChartLine(canvas, kChartOriginX - 2, s.ChartZeroY, kChartRight, s.ChartZeroY, fore, "zero line");
  ChartLine(canvas, kChartOriginX, bottom, kChartOriginX, top, fore, "deviation axis");
  ChartLine(canvas, kChartOriginX, s.Y(mpe_a), limit_end_x, s.Y(half_span), kLimitGreen,
            "upper limit line");
  ChartLine(canvas, kChartOriginX, s.Y(-mpe_a), limit_end_x, s.Y(-half_span), kLimitGreen,
            "lower limit line");
  ChartLine(canvas, kChartOriginX, bottom, kChartRight, bottom, fore, "bottom edge");
  ChartLine(canvas, kChartOriginX, top, kChartRight, top, fore, "top edge");
  ChartLine(canvas, kChartRight, top, kChartRight, bottom, fore, "right edge");
}

std::string FactorTitle(double factor, char decimal_mark) {
  // The factor is rounded before formatting; for example, 1.125 becomes 1.12.
  return "ÜBERWACHUNGSFAKTOR = " + FormatNumber(RoundHalfEven(factor, 2), decimal_mark);
}

void DrawMonitoringChart(Canvas& canvas, const ChartPlan& plan, const VarFile& var,
                         const MeasuredDistances& measured, const Deviations& deviations,
                         char decimal_mark, const std::function<void(ChartStage)>& reached) {
  DrawChartBody(canvas, plan.scales, plan.mpe_a, measured.DistMax);
  DrawMarks(canvas, plan.scales, measured, deviations, reached);

  if (!var.ChainMode) {
    canvas.SetFontSize(12);
    double factor = var.MonFactorValue();
    canvas.PrintAt(kTitleAt.x, kTitleAt.y, FactorTitle(factor, decimal_mark));
    canvas.SetFontSize(8);
  }
  reached(ChartStage::kAxes);
  DrawAxes(canvas, plan.scales, measured.DistMax, decimal_mark);
  // The raising comes after the axes, so marks at the frame stand over the ticks. The reach is
  // half a cross plus the slack.
  if (const std::vector<Point>* centres = MarkCentres(canvas)) {
    RaiseMarks(canvas, plan.scales, *centres,
               MarksAtFrame(*centres, plan.scales, kTickSize / 2.0 + kFrameReachSlack),
               kMarkClearRadius);
  }
}

}  // namespace ballplate::platewatch
