#include "form_plot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "checked_arithmetic.h"
#include "eval_error.h"
#include "text_metrics.h"
#include "number_text.h"
#include "single_precision.h"

namespace ballplate::ballmap {
namespace {

constexpr int kFormSphere = 21;  // the first sphere of the last row of five
// The top axis value stands beside the eighth tick, 3.2 report cm up.
constexpr double kTopAxisCm = 3.2;

}  // namespace

double FormUmPerCm(double meas_form_max_um) {
  if (meas_form_max_um <= 0.8) return 0.25;
  if (meas_form_max_um <= 1.6) return 0.5;
  if (meas_form_max_um <= 2.4) return 0.75;
  if (meas_form_max_um <= 3.2) return 1;
  // Beyond 3.2 µm the scale goes on by 2, 5, 10 in each decade, so that the
  // tallest bar stays below the top axis value. The powers of ten are exact
  // up to 1e22, beyond it the nearest double, which the captions round back.
  for (int exponent = 0;; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (double mantissa : {2.0, 5.0, 10.0}) {
      const double um_per_cm = mantissa * power;
      if (!std::isfinite(kTopAxisCm * um_per_cm)) {
        throw EvalError("the form value " + FormatNumber(meas_form_max_um, '.') +
                        " µm is beyond every scale of the form chart");
      }
      if (meas_form_max_um <= kTopAxisCm * um_per_cm) return um_per_cm;
    }
  }
}

Point FormOrigin(const SphereMap& map, const NominalSpheres& nominal) {
  const double x = map.MapOriginX + map.MapScale * nominal.NomX[kFormSphere] - 5;
  const double y = map.MapOriginY - map.MapScale * nominal.NomY[kFormSphere] - 22;
  return {Finite(x, "form chart origin"), Finite(y, "form chart origin")};
}

namespace {

constexpr double kBarStep = 5.3;  // mm from one bar to the next
constexpr double kLineEms = 0.905 + 0.212;  // the font's ascent and descent
constexpr Point kUnitAt{4.23, 2.12};
constexpr double kTitleTop = kUnitAt.y;

// The axis with its four long and four short ticks, and the baseline.
void DrawFormAxes(Canvas& canvas, Point origin, double sheet_factor) {
  const double x0 = origin.x, y0 = origin.y;
  const Color axis_color = canvas.ForeColor();
  SingleLine(canvas, x0, y0 + 2, x0, y0 - 38, axis_color, "form chart axis");
  SingleLine(canvas, x0 - 1.8, y0, x0 + 136, y0, axis_color, "form chart baseline");
  const double tick_step = 4 * sheet_factor;
  for (int i = 1; i <= 7; i += 2) {
    SingleLine(canvas, x0 - 1, y0 - tick_step * i, x0 + 1.5, y0 - tick_step * i, axis_color,
               "form chart tick");
  }
  for (int i = 2; i <= 8; i += 2) {
    SingleLine(canvas, x0 - 2, y0 - tick_step * i, x0 + 2.5, y0 - tick_step * i, axis_color,
               "form chart tick");
  }
}

// One red bar per sphere, `form_scale` canvas mm per mm of form high.
void DrawFormBars(Canvas& canvas, Point origin, const MeasuredPositions& measured,
                  float form_scale) {
  for (int i = 1; i <= kSphereCount; ++i) {
    const double x = origin.x + kBarStep * i;
    SingleLine(canvas, x, origin.y, x, origin.y - form_scale * measured.MeasForm[static_cast<size_t>(i)],
               kBarRed, "form bar of sphere " + std::to_string(i));
  }
}

void PrintFormText(Canvas& canvas, double x, double y, const std::string& text) {
  SinglePrintAt(canvas, x, y, text, "form chart text \"" + text + "\"");
}

}  // namespace

void DrawFormChart(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                   const MeasuredPositions& measured, const ErrorAnalysis& analysis,
                   double sheet_factor, char decimal_mark) {
  const Point origin = FormOrigin(map, nominal);
  const double x0 = origin.x, y0 = origin.y;
  DrawFormAxes(canvas, origin, sheet_factor);

  const double um_per_cm = FormUmPerCm(analysis.MeasFormMaxUm);
  const float form_scale = ToSingle(1000 * ((10 * sheet_factor) / um_per_cm), "form scale");
  DrawFormBars(canvas, origin, measured, form_scale);

  // The numbers' spacing (5.15 up to 10, then 5.24) is not the bars' 5.3.
  const Font number_font = canvas.CurrentFont();
  for (int i = 1; i <= kSphereCount; ++i) {
    PrintFormText(canvas, x0 + (i <= 10 ? 5.15 : 5.24) * i, y0 + 2, std::to_string(i));
  }
  PrintFormText(canvas, kUnitAt.x, kUnitAt.y, "[µm]");
  canvas.SetFontSize(10);
  PrintFormText(canvas, canvas.Width() / 2 - 9, kTitleTop, "KUGELFORM");

  canvas.SetFontSize(8);
  canvas.SetForeColor(kBarRed);
  // A caption of a large scale (100000 µm and more) would reach the first
  // sphere number: it goes one line lower, below the numbers.
  const std::string caption = ScaleCaption(um_per_cm, decimal_mark);
  double caption_top = y0 + 3;
  if (x0 - 18 + TextWidthMm(caption, canvas.CurrentFont()) > x0 + 5.15) {
    caption_top = y0 + 2 + kLineEms * number_font.size * kMmPerPoint;
  }
  PrintFormText(canvas, x0 - 18, caption_top, caption);
  canvas.SetForeColor(kBlack);

  // Axis value i stands beside the long tick 2i; one too wide to stay left
  // of the ticks (from 1000 µm on) ends just before them instead.
  const double step = RoundHalfEven(um_per_cm * 0.8, 1);
  for (int i = 1; i <= 4; ++i) {
    const std::string value = FormatNumber(Finite(i * step, "form chart axis value"),
                                           decimal_mark, 15);
    const double left = std::min(x0 - 8, x0 - 2.5 - TextWidthMm(value, canvas.CurrentFont()));
    PrintFormText(canvas, left, y0 - 8.7 * i - 2, value);
  }
}

}  // namespace ballplate::ballmap
