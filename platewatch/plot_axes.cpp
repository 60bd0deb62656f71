#include "plot_axes.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "eval_error.h"
#include "number_text.h"
#include "single_precision.h"

namespace ballplate::platewatch {
namespace {

constexpr Point kMicrometreUnitAt{14.817, 6.35};
constexpr Point kMillimetreUnitAt{270.933, 127.0};
// An axis side with more ticks than this would be a black bar, not a scale;
// the data behind it are far off (deviations or distances of metres).
constexpr double kMaxTicks = 100000;

void TickLine(Canvas& canvas, double x1, double y1, double x2, double y2) {
  SingleLine(canvas, x1, y1, x2, y2, canvas.ForeColor(), "a coordinate of an axis tick");
}

void Label(Canvas& canvas, double left, double top, const std::string& caption) {
  SinglePrintAt(canvas, left, top, caption, "the place of an axis number");
}

// The ticks of one side of the zero line: short ones at odd multiples of
// 0.5 µm, long numbered ones at even multiples.
void DeviationSide(Canvas& canvas, const ChartScales& s, TickSide side, double grid_limit,
                   char decimal_mark) {
  DeviationTicks ticks = DeviationTickEnd(grid_limit, side, decimal_mark);
  if (ticks.count > kMaxTicks) {
    throw EvalError("the deviation axis would need " + FormatNumber(ticks.count, '.') +
                    " ticks on one side of the zero line");
  }
  const double sign = side == TickSide::kAbove ? 1 : -1;
  const double label_left = kChartOriginX - (side == TickSide::kAbove ? 6 : 7);
  auto y_of = [&](double k) { return s.ChartZeroY - sign * (kYTickStep * k) * s.DevScale; };
  for (double k = 1; k <= ticks.count; k += 2) {
    double y = y_of(k);
    TickLine(canvas, kChartOriginX - kTickSize / 2.0, y, kChartOriginX + kTickSize / 2.0, y);
  }
  for (double k = 2; k <= ticks.count; k += 2) {
    double y = y_of(k);
    TickLine(canvas, kChartOriginX - kTickSize, y, kChartOriginX + kTickSize, y);
    Label(canvas, label_left, y - kTextShift, FormatNumber(sign * k * kYTickStep, decimal_mark));
  }
}

// The distance ticks at odd (short) or even (long) multiples of the step; a
// tick on or beyond the right edge is left out.
void DistanceTicks(Canvas& canvas, const ChartScales& s, int step, double count, double bottom,
                   double first, double half_length, double label_drop, char decimal_mark) {
  for (double k = first; k <= count; k += 2) {
    double x = s.X(k * step);
    // x grows with k: every later tick lies further right.
    if (!(x < kChartRight)) break;
    TickLine(canvas, x, bottom - half_length, x, bottom + half_length);
    Label(canvas, x - 2, bottom + label_drop, FormatNumber(k * step, decimal_mark));
  }
}

}  // namespace

DeviationTicks DeviationTickEnd(double grid_limit, TickSide side, char decimal_mark) {
  std::string text = FormatNumber(grid_limit, decimal_mark);
  size_t mark = text.find(decimal_mark);
  std::string_view integer_text = std::string_view(text).substr(0, mark);
  int digit = 0;
  if (mark != std::string::npos && mark + 1 < text.size()) digit = text[mark + 1] - '0';
  std::optional<double> integer_part = ParseNumber(integer_text);
  if (!integer_part) {
    throw EvalError("the deviation axis ends at " + Quoted(text) + ", which has no integer part");
  }
  bool whole_step = side == TickSide::kAbove ? digit > 5 : digit >= 5;
  DeviationTicks ticks;
  ticks.end = *integer_part + (whole_step ? 1 : kYTickStep);
  ticks.count = ticks.end / kYTickStep - 1;
  return ticks;
}

int DistanceTickStep(double dist_max) { return dist_max <= 500 ? 20 : 50; }

void DrawAxes(Canvas& canvas, const ChartScales& s, double dist_max, char decimal_mark) {
  DeviationSide(canvas, s, TickSide::kAbove, s.DevTop, decimal_mark);
  Label(canvas, kChartOriginX - 6, s.ChartZeroY - kTextShift, "0");
  DeviationSide(canvas, s, TickSide::kBelow, std::fabs(s.DevBottom), decimal_mark);

  const double bottom = s.BottomEdge();
  const int step = DistanceTickStep(dist_max);
  const double axis_end = std::floor(dist_max + step);
  const double count = std::trunc(axis_end / step);
  // With the ticks this close, the loop below would also count past the
  // precision of a double (k + 2 == k) and never end.
  if (count > kMaxTicks) {
    throw EvalError("the distance axis would need " + FormatNumber(count, '.') +
                    " ticks up to the largest distance " + FormatNumber(dist_max, '.') + " mm");
  }
  Label(canvas, kChartOriginX, bottom + 3, "0");
  DistanceTicks(canvas, s, step, count, bottom, 1, kTextShift, 4, decimal_mark);
  DistanceTicks(canvas, s, step, count, bottom, 2, 3, 5, decimal_mark);

  canvas.PrintAt(kMicrometreUnitAt.x, kMicrometreUnitAt.y, "[µm]");
  canvas.PrintAt(kMillimetreUnitAt.x, kMillimetreUnitAt.y, "[mm]");
}

}  // namespace ballplate::platewatch
