#include "plot_axes.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "eval_error.h"
#include "number_text.h"
#include "single_precision.h"
#include "text_metrics.h"

namespace ballplate::platewatch {
namespace {

constexpr Point kMicrometreUnitAt{14.817, 6.35};
constexpr Point kMillimetreUnitAt{270.933, 127.0};
// More ticks than this on one side of an axis: distances of metres, or a
// deviation axis that its frame does not hold (a negative limit A + L/K). A
// deviation axis in its frame has at most about 75 ticks a side.
constexpr double kMaxTicks = 100000;
// Under a continued scale the numbers end this far left of the axis, clear
// of the long ticks (2 mm), so that wide numbers never cross it.
constexpr double kNumberRight = kChartOriginX - kTickSize - 0.5;

void TickLine(Canvas& canvas, double x1, double y1, double x2, double y2) {
  SingleLine(canvas, x1, y1, x2, y2, canvas.ForeColor(), "a coordinate of an axis tick");
}

void Label(Canvas& canvas, double left, double top, const std::string& caption) {
  SinglePrintAt(canvas, left, top, caption, "the place of an axis number");
}

void ThrowTooManyTicks(double count) {
  throw EvalError("the deviation axis would need " + FormatNumber(count, '.') +
                  " ticks on one side of the zero line");
}

// The ticks of one side of the zero line: short ones at odd multiples of
// 0.5 µm, long numbered ones at even multiples.
void DeviationSide(Canvas& canvas, const ChartScales& s, TickSide side, double grid_limit,
                   char decimal_mark) {
  DeviationTicks ticks = DeviationTickEnd(grid_limit, side, decimal_mark);
  if (ticks.count > kMaxTicks) ThrowTooManyTicks(ticks.count);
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

// The ticks of one side under a continued scale: a long numbered tick at each
// multiple of `step` µm, a short one halfway between, none beyond the limit.
// The numbers end left of the ticks; above the zero line none rises into the
// unit caption "[µm]" over the axis.
void SteppedDeviationSide(Canvas& canvas, const ChartScales& s, TickSide side, double grid_limit,
                          double step, char decimal_mark) {
  const double half = step / 2;
  const double count = std::floor(grid_limit / half);
  if (count > kMaxTicks) ThrowTooManyTicks(count);
  const double sign = side == TickSide::kAbove ? 1 : -1;
  const double points = canvas.CurrentFont().size;
  const double lowest_top = kMicrometreUnitAt.y + TextLineHeightMm(points);
  auto y_of = [&](double k) { return s.ChartZeroY - sign * (half * k) * s.DevScale; };
  for (double k = 1; k <= count; k += 2) {
    double y = y_of(k);
    TickLine(canvas, kChartOriginX - kTickSize / 2.0, y, kChartOriginX + kTickSize / 2.0, y);
  }
  for (double k = 2; k <= count; k += 2) {
    double y = y_of(k);
    TickLine(canvas, kChartOriginX - kTickSize, y, kChartOriginX + kTickSize, y);
    std::string number = FormatNumber(sign * (k / 2) * step, decimal_mark);
    double top = y - kTextShift;
    if (side == TickSide::kAbove && top < lowest_top) top = lowest_top;
    Label(canvas, kNumberRight - TextWidthMm(number, Font{"Arial", points, false}), top, number);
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

double DeviationNumberStep(float dev_scale, double points) {
  const double needed = TextLineHeightMm(points);
  const double scale = std::fabs(static_cast<double>(dev_scale));
  if (scale >= needed) return 1;
  // 2, 5, 10, 20, 50, ...: each decade's power of ten is exact up to 1e22,
  // beyond it the nearest double, which the number text rounds back.
  for (int exponent = 0;; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (double mantissa : {2.0, 5.0, 10.0}) {
      const double step = mantissa * power;
      if (!std::isfinite(step * scale)) {
        throw EvalError("the deviation axis has no number step at " +
                        FormatNumber(dev_scale, '.') + " mm per µm");
      }
      if (step * scale >= needed) return step;
    }
  }
}

int DistanceTickStep(double dist_max) { return dist_max <= 500 ? 20 : 50; }

void DrawAxes(Canvas& canvas, const ChartScales& s, double dist_max, char decimal_mark) {
  const double number_step = DeviationNumberStep(s.DevScale, canvas.CurrentFont().size);
  if (number_step == 1) {
    DeviationSide(canvas, s, TickSide::kAbove, s.DevTop, decimal_mark);
    Label(canvas, kChartOriginX - 6, s.ChartZeroY - kTextShift, "0");
    DeviationSide(canvas, s, TickSide::kBelow, std::fabs(s.DevBottom), decimal_mark);
  } else {
    SteppedDeviationSide(canvas, s, TickSide::kAbove, s.DevTop, number_step, decimal_mark);
    Label(canvas, kNumberRight - TextWidthMm("0", Font{"Arial", canvas.CurrentFont().size, false}),
          s.ChartZeroY - kTextShift, "0");
    SteppedDeviationSide(canvas, s, TickSide::kBelow, std::fabs(s.DevBottom), number_step,
                         decimal_mark);
  }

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
