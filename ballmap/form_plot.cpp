/*
 * Draws the sphere form chart: a vertical axis with ticks, one red bar per sphere as high as its
 * measured form, the sphere numbers, a title, the scale caption and the axis values. The chart is
 * anchored at sphere 21's nominal map point, moved 5 mm left and 22 mm up. FormUmPerCm picks the
 * scale from the largest measured form, and that scale sets both the bar heights and the axis
 * labels. PlotForm sets the error text, draws the chart and saves the report, in that order.
 */
#include "form_plot.h"

#include <string>

#include "checked_arithmetic.h"
#include "evaluation_run.h"
#include "number_text.h"

namespace ballplate {
namespace {

constexpr int kFormSphere = 21;  // the first sphere of the last row of five

}  // namespace

// Steps of 0.8 µm: a largest form of 1.0 µm gives 0.5 µm per cm, and anything above 2.4 µm gives
// 1.
double FormUmPerCm(double meas_form_max_um) {
  if (meas_form_max_um <= 0.8) return 0.25;
  if (meas_form_max_um <= 1.6) return 0.5;
  if (meas_form_max_um <= 2.4) return 0.75;
  return 1;
}

Point FormOrigin(const SphereMap& map, const NominalSpheres& nominal) {
  const double x = map.MapOriginX + map.MapScale * nominal.NomX[kFormSphere] - 5;
  const double y = map.MapOriginY - map.MapScale * nominal.NomY[kFormSphere] - 22;
  return {Finite(x, "form chart origin"), Finite(y, "form chart origin")};
}

void DrawFormChart(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                   const MeasuredPositions& measured, const ErrorAnalysis& analysis,
                   double sheet_factor, char decimal_mark) {
  const Point origin = FormOrigin(map, nominal);
  const double x0 = origin.x, y0 = origin.y;
  auto line = [&](double x1, double y1, double x2, double y2, Color color, const std::string& what) {
    const Point from = SinglePoint(x1, y1, what), to = SinglePoint(x2, y2, what);
    canvas.Line(from.x, from.y, to.x, to.y, color);
  };
  auto print = [&](double x, double y, const std::string& text) {
    const Point at = SinglePoint(x, y, "form chart text \"" + text + "\"");
    canvas.PrintAt(at.x, at.y, text);
  };

  const Color axis_color = canvas.ForeColor();
  line(x0, y0 + 2, x0, y0 - 38, axis_color, "form chart axis");
  line(x0 - 1.8, y0, x0 + 136, y0, axis_color, "form chart baseline");

  const double um_per_cm = FormUmPerCm(analysis.MeasFormMaxUm);
  // Canvas mm per mm of form: with 0.5 µm per cm and sheet factor 1 this is 1000 × 10 / 0.5 =
  // 20000, so a form of 0.0005 mm draws a 10 mm bar.
  const float form_scale = ToSingle(1000 * ((10 * sheet_factor) / um_per_cm), "form scale");
  const double tick_step = 4 * sheet_factor;
  // Short ticks stand at odd multiples of 4 × SheetFactor and long ones at even multiples, up to
  // 32 mm at sheet factor 1.
  for (int i = 1; i <= 7; i += 2) {
    line(x0 - 1, y0 - tick_step * i, x0 + 1.5, y0 - tick_step * i, axis_color, "form chart tick");
  }
  for (int i = 2; i <= 8; i += 2) {
    line(x0 - 2, y0 - tick_step * i, x0 + 2.5, y0 - tick_step * i, axis_color, "form chart tick");
  }

  for (int i = 1; i <= kSphereCount; ++i) {
    // The bar of sphere 25 stands at x0 + 132.5, inside the baseline's end at x0 + 136.
    const double x = x0 + 5.3 * i;
    line(x, y0, x, y0 - form_scale * measured.MeasForm[static_cast<size_t>(i)], kBarRed,
         "form bar of sphere " + std::to_string(i));
  }

  // The numbers' spacing (5.15 up to 10, then 5.24) is not the bars' 5.3.
  const double title_left = canvas.Width() / 2 - 9;
  constexpr double kTitleTop = 2.12;
  for (int i = 1; i <= kSphereCount; ++i) {
    print(x0 + (i <= 10 ? 5.15 : 5.24) * i, y0 + 2, std::to_string(i));
  }
  print(4.23, 2.12, "[µm]");
  canvas.SetFontSize(10);
  print(title_left, kTitleTop, "KUGELFORM");

  canvas.SetFontSize(8);
  canvas.SetForeColor(kBarRed);
  print(x0 - 18, y0 + 3, ScaleCaption(um_per_cm, decimal_mark));
  canvas.SetForeColor(kBlack);

  // Axis value i stands beside the long tick 2i.
  const double step = RoundHalfEven(um_per_cm * 0.8, 1);
  // 0.5 µm per cm gives a step of 0.4, so the four labels stand for 0.4, 0.8, 1.2 and 1.6.
  for (int i = 1; i <= 4; ++i) {
    print(x0 - 8, y0 - 8.7 * i - 2, FormatNumber(i * step, decimal_mark, 15));
  }
}

void PlotForm(Evaluation& evaluation, const SphereMap& map, const NominalSpheres& nominal,
              const MeasuredPositions& measured, const ErrorAnalysis& analysis) {
  evaluation.ErrText = "FEHLER BEI ZEICHEN DER KUGELFORM";
  DrawFormChart(evaluation.canvas, map, nominal, measured, analysis, evaluation.SheetFactor,
                evaluation.separator.DecSep);
  evaluation.SaveReport();
}

}  // namespace ballplate
