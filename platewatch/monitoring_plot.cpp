/*
 * Draws the monitoring chart onto the evaluation's canvas and then saves the report. Plot calls
 * DrawMonitoringChart, which reads A and K from the VAR.txt texts and builds the chart scales. It
 * then draws the frame and limit lines through DrawChartBody, marks the pairs with DrawMarks,
 * prints the factor title outside chain mode and ends with PlotAxes. The evaluation's ErrText is
 * shared state: it is set to "GRAPHIK FEHLER" first and changed by DrawMarks once a pair is
 * marked, so a failure reports the stage that was reached.
 */
#include "monitoring_plot.h"

#include <optional>
#include <string_view>
#include <vector>

#include "eval_error.h"
#include "evaluation_run.h"
#include "number_text.h"
#include "plot_axes.h"
#include "checked_arithmetic.h"

namespace ballplate::platewatch {
namespace {

constexpr std::string_view kVarName = "VAR.txt";
constexpr long kMpeALine = 13;
constexpr long kMpeKLine = 14;
constexpr long kFactorLine = 21;
constexpr Point kTitleAt{107.95, 4.233};
constexpr const char* kFactorErrText = "FEHLER MIT DEM ÜBERWACHUNGSFAKTOR";

// FailAt ends the run with the file, the line and the quoted text, so the dereference below is
// reached only when ParseNumber gave a number.
double VarNumber(const std::string& text, long line, std::string_view what) {
  std::optional<double> value = ParseNumber(text);
  if (!value) FailAt(kVarName, line, std::string(what) + " " + Quoted(text) + " is not a number");
  return *value;
}

// A line with each end rounded to single precision, as the canvas takes it.
void ChartLine(Canvas& canvas, double x1, double y1, double x2, double y2, Color color,
               const char* what) {
  // The label names the line in any ToSingle failure, e.g. "a coordinate of the zero line".
  std::string name = std::string("a coordinate of the ") + what;
  canvas.Line(ToSingle(x1, name), ToSingle(y1, name), ToSingle(x2, name),
              ToSingle(y2, name), color);
}

// Marks every pair; the error text changes once the first pair is marked.
void DrawMarks(Evaluation& evaluation, const ChartScales& scales,
               const MeasuredDistances& measured, const Deviations& deviations) {
  size_t pairs = deviations.dev.size();
  // Pair k is drawn from dist[k] and dev[k], so both lists must have the same length before any
  // index is used.
  if (measured.dist.size() != pairs) {
    throw EvalError("the distances and the deviations do not cover the same pairs");
  }
  // With no pairs nothing is drawn and ErrText keeps the text the caller set.
  if (pairs == 0) return;
  std::vector<Point> centres;
  centres.reserve(pairs);
  for (size_t k = 0; k < pairs; ++k) {
    // The deviation's product with the scale is formed in single precision.
    float offset = deviations.dev[k] * scales.DevScale;
    std::string_view what = "the position of a point mark";
    float x = ToSingle(scales.X(measured.dist[k]), what);
    // The y is the zero line's y less the scaled deviation, so the sign of the deviation decides
    // which side of the zero line the cross lands on.
    float y = ToSingle(scales.ChartZeroY - static_cast<double>(offset), what);
    centres.push_back({x, y});
    // Set after the first centre is computed, so a failure while placing pair 0 still reports the
    // earlier text.
    if (k == 0) evaluation.ErrText = kFactorErrText;
  }
  // All crosses go to the canvas in one call, in pair order, so cross k belongs to pair k.
  evaluation.canvas.Crosses(std::move(centres), kTickSize / 2.0, kMarkRed);
}

}  // namespace

void DrawChartBody(Canvas& canvas, const ChartScales& s, double mpe_a, double dist_max) {
  const double top = s.TopEdge(), bottom = s.BottomEdge();
  // The limit lines run 20 mm of distance past the farthest pair, e.g. DistMax 400 ends them at
  // X(420).
  const double limit_end_x = s.X(dist_max + 20);
  // Half the limit span is the height the upper limit reaches at its right end; its negative is
  // the lower limit's.
  const double half_span = s.LimitSpan / 2;
  const Color fore = canvas.ForeColor();
  // The zero line starts 2 left of the origin, so it crosses the deviation axis.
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

// An exact half goes to the even digit: 0.125 rounds to 0.12.
std::string FactorTitle(double factor, char decimal_mark) {
  return "ÜBERWACHUNGSFAKTOR = " + FormatNumber(RoundHalfEven(factor, 2), decimal_mark);
}

void DrawMonitoringChart(Evaluation& evaluation, const MeasuredDistances& measured,
                         const Deviations& deviations) {
  evaluation.ErrText = "GRAPHIK FEHLER";
  const VarFile& var = evaluation.var;
  double mpe_a = VarNumber(var.MpeA, kMpeALine, "MpeA");
  double mpe_k = VarNumber(var.MpeK, kMpeKLine, "MpeK");
  // K divides the distance in A + L/K, so a zero K is rejected before the scales are computed.
  if (mpe_k == 0) FailAt(kVarName, kMpeKLine, "MpeK " + Quoted(var.MpeK) + " is zero");
  ChartScales scales = ComputeChartScales(measured.DistMax, deviations.DevMin, deviations.DevMax,
                                          mpe_a, mpe_k, evaluation.SheetFactor);
  Canvas& canvas = evaluation.canvas;
  DrawChartBody(canvas, scales, mpe_a, measured.DistMax);
  DrawMarks(evaluation, scales, measured, deviations);

  // MonFactor is parsed only in pair mode, so a chain run needs no number there.
  if (!var.ChainMode) {
    canvas.SetFontSize(12);
    double factor = VarNumber(var.MonFactor, kFactorLine, "MonFactor");
    canvas.PrintAt(kTitleAt.x, kTitleAt.y, FactorTitle(factor, evaluation.separator.DecSep));
    // The font goes back to size 8 before the axes are drawn.
    canvas.SetFontSize(8);
  }
  PlotAxes(evaluation, scales, measured.DistMax);
}

void Plot(Evaluation& evaluation, const MeasuredDistances& measured,
          const Deviations& deviations) {
  DrawMonitoringChart(evaluation, measured, deviations);
  // The save comes only after the chart is complete; a throw while drawing skips it.
  evaluation.SaveReport();
}

}  // namespace ballplate::platewatch
