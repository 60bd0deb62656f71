/*
 * Draws the geometry page from a finished GeometryFit and the nominal centres. DrawGeometryPage
 * checks the canvas size, picks the vector magnification from the largest residual with
 * ResidualUmPerCm, maps plate mm to page mm with MapPlate, then draws title, plot, scale bar and
 * table from top to bottom. Page y grows downward, so every plate point goes through
 * PlotMap::Place, which flips Y. The helpers share the canvas's font, fore colour and line width,
 * so each one sets what it prints with. DrawTable passes its running y on to DrawCompensation,
 * which ends the page.
 */
#include "geometry_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "number_text.h"

namespace ballplate::ballmap {
namespace {


// Page layout, mm.
constexpr double kLeft = 15;
constexpr double kTitleTop = 10;
constexpr double kIdentityTop = 17;
// The description starts 1 mm below the identity band; DrawTitle draws its separator rule 1.5 mm
// above this.
constexpr double kDescriptionTop = kIdentityTop + kIdentityHeight + 1;
// 4 mm below the plot square: 46 + 120 + 4 = 170 mm, so the table starts at 180 mm.
constexpr double kScaleTop = kGeometryPlotTop + kGeometryPlotSize + 4;
constexpr double kTableTop = kScaleTop + 10;
constexpr double kRowHeight = 4.6;
// The table's columns: the name from its left, value and uncertainty
// right-aligned at their right edges, the unit and the note from their left.
constexpr double kNameLeft = kLeft + 3;
constexpr double kValueRight = 100;
constexpr double kUncertaintyRight = 132;
constexpr double kUnitLeft = 137;
constexpr double kNoteLeft = 152;
// 195 mm, a 15 mm margin on each side; every horizontal rule of the table runs from kLeft to here.
constexpr double kTableRight = kGeometryPageWidth - kLeft;

constexpr double kTextPoints = 9;
constexpr double kSmallPoints = 7.5;

// Place subtracts scale * y because page y runs down while plate Y runs up.
struct PlotMap {
  double scale = 1;                   // page mm per plate mm
  double origin_x = 0, origin_y = 0;  // page point of plate (0, 0)

  Point Place(double x, double y) const { return {origin_x + scale * x, origin_y - scale * y}; }
};

// Plate to page: the nominal centres' box, centred in the plot's inner square
// at one scale for X and Y.
PlotMap MapPlate(const NominalSpheres& nominal, const GeometryFit& fit) {
  // Each extreme is seeded from sphere 1 (the i == 1 test), so the box holds only fitted centres
  // and not the 0 of unread slots.
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (int i = 1; i <= fit.sphere_count; ++i) {
    const double x = nominal.NomX[static_cast<size_t>(i)];
    const double y = nominal.NomY[static_cast<size_t>(i)];
    if (i == 1 || x < min_x) min_x = x;
    if (i == 1 || x > max_x) max_x = x;
    if (i == 1 || y < min_y) min_y = y;
    if (i == 1 || y > max_y) max_y = y;
  }
  // 120 - 2 * 20 = 80 mm. Example: X from 0 to 400 mm gives scale 0.2 and origin_x = 105 - 0.2 *
  // 200 = 65. A span of 0 keeps scale 1 instead of dividing by zero.
  const double inner = kGeometryPlotSize - 2 * kGeometryPlotMargin;
  const double span = std::max(max_x - min_x, max_y - min_y);
  PlotMap map;
  map.scale = span > 0 ? inner / span : 1;
  const double centre_x = kGeometryPlotLeft + kGeometryPlotSize / 2;
  const double centre_y = kGeometryPlotTop + kGeometryPlotSize / 2;
  map.origin_x = centre_x - map.scale * (min_x + max_x) / 2;
  // The plus follows from the flipped Y: the box's middle in plate Y lands on centre_y.
  map.origin_y = centre_y + map.scale * (min_y + max_y) / 2;
  return map;
}

// The width is measured in the canvas's current font, so that font must already be set to what the
// text is printed in.
void PrintRight(Canvas& canvas, double right, double top, const std::string& text) {
  canvas.PrintAt(right - TextWidthMm(text, canvas.CurrentFont()), top, text);
}

// Leaves the font at kTextPoints regular and the fore colour black.
void DrawTitle(Canvas& canvas, const GeometryFit& fit, const PageHeader& identity) {
  canvas.SetFont(Font{"Arial", 14, true});
  canvas.PrintAt(kLeft, kTitleTop, "Plate geometry: scale, squareness and residuals");
  DrawIdentity(canvas, identity, kIdentityTop, kLeft);
  canvas.Line(kLeft, kDescriptionTop - 1.5, kTableRight, kDescriptionTop - 1.5, kGeometryGridGrey);
  canvas.SetForeColor(kBlack);
  canvas.SetFont(Font{"Arial", kTextPoints, false});
  canvas.PrintAt(kLeft, kDescriptionTop,
                 "Fit of the measured centres of spheres 1 to " + std::to_string(fit.sphere_count) +
                     " to the nominal ones: plate shift and rotation,");
  canvas.PrintAt(kLeft, kDescriptionTop + 4.2,
                 "scale errors of X and Y, squareness error; residual vectors after the fit");
}

void DrawPlot(Canvas& canvas, const NominalSpheres& nominal, const GeometryFit& fit,
              const PlotMap& map, double um_per_cm) {
  const double left = kGeometryPlotLeft, top = kGeometryPlotTop, size = kGeometryPlotSize;
  canvas.Line(left, top, left + size, top, kGeometryGridGrey);
  canvas.Line(left + size, top, left + size, top + size, kGeometryGridGrey);
  canvas.Line(left + size, top + size, left, top + size, kGeometryGridGrey);
  canvas.Line(left, top + size, left, top, kGeometryGridGrey);

  const int n = fit.sphere_count;
  auto nominal_point = [&](int sphere) {
    return map.Place(nominal.NomX[static_cast<size_t>(sphere)],
                     nominal.NomY[static_cast<size_t>(sphere)]);
  };
  // Rows of five: each sphere joined to its right neighbour and to the
  // sphere above it in the next row, where both are fitted.
  for (int sphere = 1; sphere <= n; ++sphere) {
    const Point from = nominal_point(sphere);
    // (sphere - 1) % 5 < 4 leaves out the last of each row of five (5, 10, ...), which has no
    // right neighbour; sphere 3, for one, is joined to 4 and 8.
    if ((sphere - 1) % 5 < 4 && sphere + 1 <= n) {
      const Point to = nominal_point(sphere + 1);
      canvas.Line(from.x, from.y, to.x, to.y, kGeometryGridGrey);
    }
    if (sphere + 5 <= n) {
      const Point to = nominal_point(sphere + 5);
      canvas.Line(from.x, from.y, to.x, to.y, kGeometryGridGrey);
    }
  }
  for (int sphere = 1; sphere <= n; ++sphere) {
    const Point p = nominal_point(sphere);
    canvas.Circle(p.x, p.y, 1.2, kGeometryPointBlue);
  }

  // One cm of vector per um_per_cm µm of residual (the ratio first, so that
  // no product overflows).
  canvas.SetLineWidth(2);
  for (const SphereResidual& r : fit.residuals.spheres) {
    const Point from = nominal_point(r.sphere);
    // Residual mm times 1000 gives µm, divided by um_per_cm gives cm, times 10 gives page mm: dx
    // 0.003 mm with 2 µm per cm draws 15 mm.
    const double vx = 10 * (1000 * r.dx_mm / um_per_cm);
    // Negated because a residual towards +Y must point up on the page.
    const double vy = -10 * (1000 * r.dy_mm / um_per_cm);
    const double length = std::hypot(vx, vy);
    // A zero vector is not drawn; skipping it also keeps the unit vector below from dividing by
    // zero.
    if (length == 0) continue;
    const Point tip{from.x + vx, from.y + vy};
    canvas.Line(from.x, from.y, tip.x, tip.y, kGeometryResidualRed);
    // The arrowhead: two strokes back from the tip at 25 degrees.
    const double head = std::min(2.0, 0.4 * length);
    const double ux = vx / length, uy = vy / length;
    const double c = std::cos(25 * std::numbers::pi / 180);
    const double s = std::sin(25 * std::numbers::pi / 180);
    // Each stroke is the unit vector turned by +25° and by −25°, stepped back `head` from the tip.
    canvas.Line(tip.x, tip.y, tip.x - head * (c * ux - s * uy), tip.y - head * (s * ux + c * uy),
                kGeometryResidualRed);
    canvas.Line(tip.x, tip.y, tip.x - head * (c * ux + s * uy), tip.y - head * (-s * ux + c * uy),
                kGeometryResidualRed);
  }
  canvas.SetLineWidth(1);

  // Each number stands diagonally beside its centre, on the side away from
  // the vector: left of it when the vector points right, above it when the
  // vector points down on the page.
  const Font number_font{"Arial", kSmallPoints, false};
  canvas.SetFont(number_font);
  const double number_height = kSmallPoints * kMmPerPoint;
  for (const SphereResidual& r : fit.residuals.spheres) {
    const Point p = nominal_point(r.sphere);
    const std::string number = std::to_string(r.sphere);
    // A residual of exactly 0 in X puts the number to the right; one of exactly 0 in Y puts it
    // below.
    const double x = r.dx_mm > 0 ? p.x - 1.5 - TextWidthMm(number, number_font) : p.x + 1.5;
    const double y = r.dy_mm < 0 ? p.y - 1.2 - number_height : p.y + 1.2;
    canvas.PrintAt(x, y, number);
  }

  // The plate's axes in the plot's lower left corner.
  const double ax = left + 5, ay = top + size - 5, arrow = 12;
  canvas.Line(ax, ay, ax + arrow, ay);
  canvas.Line(ax + arrow, ay, ax + arrow - 2, ay - 1);
  canvas.Line(ax + arrow, ay, ax + arrow - 2, ay + 1);
  canvas.Line(ax, ay, ax, ay - arrow);
  canvas.Line(ax, ay - arrow, ax - 1, ay - arrow + 2);
  canvas.Line(ax, ay - arrow, ax + 1, ay - arrow + 2);
  canvas.PrintAt(ax + arrow + 1, ay - 1.6, "X");
  canvas.PrintAt(ax - 1, ay - arrow - 4, "Y");
}

// The bar is 10 mm, one cm of vector, with 3 mm end ticks; the caption turns red for the scale and
// back to black.
void DrawScale(Canvas& canvas, double um_per_cm, char decimal_mark) {
  const double left = kGeometryPlotLeft, top = kScaleTop;
  canvas.Line(left, top + 1.5, left + 10, top + 1.5, kGeometryResidualRed);
  canvas.Line(left, top, left, top + 3, kGeometryResidualRed);
  canvas.Line(left + 10, top, left + 10, top + 3, kGeometryResidualRed);
  canvas.SetFont(Font{"Arial", kTextPoints, false});
  canvas.SetForeColor(kGeometryResidualRed);
  canvas.PrintAt(left + 13, top - 0.4, "1 cm = " + FormatNumber(um_per_cm, decimal_mark) + " µm");
  canvas.SetForeColor(kBlack);
  canvas.PrintAt(left + 45, top - 0.4, "residual vectors after the six-parameter fit");
}

// A table's head at `top` in bold, with the line below it; leaves the font
// for the rows and returns the first row's top.
double TableHead(Canvas& canvas, double top, const char* name, const char* value,
                 const char* second) {
  canvas.SetFont(Font{"Arial", kTextPoints, true});
  canvas.PrintAt(kNameLeft, top, name);
  PrintRight(canvas, kValueRight, top, value);
  PrintRight(canvas, kUncertaintyRight, top, second);
  canvas.PrintAt(kUnitLeft, top, "unit");
  const double y = top + kRowHeight;
  canvas.Line(kLeft, y - 0.8, kTableRight, y - 0.8);
  canvas.SetFont(Font{"Arial", kTextPoints, false});
  return y;
}

// What a compensation of the machine would take from `top` on: the errors of
// the machine with their signs reversed, the scales also as the factor a
// reading is multiplied by, and how they are applied.
void DrawCompensation(Canvas& canvas, const GeometryFit& fit, double top, char decimal_mark) {
  struct Row {
    const char* name;
    FitParameter error;
    const char* unit;
    bool scale;
  };
  const Row rows[] = {
      {"X scale (−sx)", fit.scale_x_um_per_m, "µm/m", true},
      {"Y scale (−sy)", fit.scale_y_um_per_m, "µm/m", true},
      {"squareness (−g)", fit.squareness_urad, "µrad", false},
  };
  double y = TableHead(canvas, top, "compensation", "correction", "factor");
  for (const Row& row : rows) {
    canvas.PrintAt(kNameLeft, y, row.name);
    // The correction is the error with its sign reversed, with one decimal.
    PrintRight(canvas, kValueRight, y, SignedFixedText(-row.error.value, 1, decimal_mark));
    if (row.scale) {
      // Example: sx = +2.1 µm/m gives 1 − 2.1e-6, printed 0.9999979; only the two scale rows have
      // a factor.
      PrintRight(canvas, kUncertaintyRight, y,
                 FixedText(1 - row.error.value * 1e-6, 7, decimal_mark));
    }
    canvas.PrintAt(kUnitLeft, y, row.unit);
    // Judged on the error itself: reversing the sign does not change |value| against 2 u.
    if (!IsSignificant(row.error)) canvas.PrintAt(kNoteLeft, y, kNotSignificant);
    y += kRowHeight;
  }
  canvas.Line(kLeft, y - 0.8, kTableRight, y - 0.8);
  const Font small{"Arial", kSmallPoints, false};
  canvas.SetFont(small);
  y += 1;
  for (const std::string& text : WrappedText(
           "A correction is its error with the sign reversed: the compensated machine reads "
           "a length L along X as L·(1 − sx), along Y as L·(1 − sy), and a point's X less g·y. "
           "A controller's table may count the signs the other way: check its convention before "
           "entering them. A parameter that is not significant needs no correction; shift and "
           "rotation are how the plate lay, not errors of the machine.",
           small, kTableRight - kLeft)) {
    canvas.PrintAt(kLeft, y, text);
    y += 3.8;
  }
}

void DrawTable(Canvas& canvas, const GeometryFit& fit, char decimal_mark) {
  struct Row {
    std::string name;
    FitParameter parameter;
    int decimals;
    const char* unit;
    bool judged = true;  // the arcsecond rows repeat the row above
  };
  // The shifts are carried in mm; the table shows them in µm with 2 decimals.
  const FitParameter shift_x = InMicrometres(fit.shift_x_mm);
  const FitParameter shift_y = InMicrometres(fit.shift_y_mm);
  const Row rows[] = {
      {"scale error X (sx)", fit.scale_x_um_per_m, 1, "µm/m"},
      {"scale error Y (sy)", fit.scale_y_um_per_m, 1, "µm/m"},
      {"squareness error (g)", fit.squareness_urad, 1, "µrad"},
      {"", InArcseconds(fit.squareness_urad), 2, "arcsec", false},
      {"plate shift X (tx)", shift_x, 2, "µm"},
      {"plate shift Y (ty)", shift_y, 2, "µm"},
      {"plate rotation (r)", fit.rotation_urad, 1, "µrad"},
      {"", InArcseconds(fit.rotation_urad), 2, "arcsec", false},
  };

  double y = TableHead(canvas, kTableTop, "parameter", "value", "std. uncertainty");
  for (const Row& row : rows) {
    canvas.PrintAt(kNameLeft, y, row.name);
    PrintRight(canvas, kValueRight, y,
               SignedFixedText(row.parameter.value, row.decimals, decimal_mark));
    PrintRight(canvas, kUncertaintyRight, y,
               FixedText(row.parameter.uncertainty, row.decimals, decimal_mark));
    canvas.PrintAt(kUnitLeft, y, row.unit);
    // The arcsecond rows only repeat the row above in another unit, so they get no note of their
    // own.
    if (row.judged && !IsSignificant(row.parameter)) canvas.PrintAt(kNoteLeft, y, kNotSignificant);
    y += kRowHeight;
  }
  canvas.Line(kLeft, y - 0.8, kTableRight, y - 0.8);

  canvas.PrintAt(kNameLeft, y,
                 "residual s, " + std::to_string(fit.degrees_of_freedom) + " degrees of freedom");
  // s has no uncertainty column; it is shown in µm with 2 decimals next to its 2n − 6 degrees of
  // freedom.
  PrintRight(canvas, kValueRight, y, FixedText(1000 * fit.residual_sd_mm, 2, decimal_mark));
  canvas.PrintAt(kUnitLeft, y, "µm");
  y += kRowHeight;

  // Each call prints two rows, the RMS and the largest residual with its sphere, and moves the
  // captured y down by both.
  auto residual_row = [&](const char* name, const FitResiduals& r) {
    canvas.PrintAt(kNameLeft, y, name);
    PrintRight(canvas, kValueRight, y, FixedText(1000 * r.rms_mm, 2, decimal_mark));
    canvas.PrintAt(kUnitLeft, y, "µm");
    y += kRowHeight;
    canvas.PrintAt(kNameLeft + 4, y, "largest, at sphere " + std::to_string(r.largest_sphere));
    PrintRight(canvas, kValueRight, y, FixedText(1000 * r.largest_mm, 2, decimal_mark));
    canvas.PrintAt(kUnitLeft, y, "µm");
    y += kRowHeight;
  };
  residual_row("residual RMS, six-parameter fit", fit.residuals);
  residual_row("residual RMS, shift and rotation alone", fit.rigid.residuals);
  canvas.Line(kLeft, y - 0.8, kTableRight, y - 0.8);

  // The model and its signs.
  canvas.SetFont(Font{"Arial", kSmallPoints, false});
  y += 1;
  const double line = 3.8;
  canvas.PrintAt(kLeft, y,
                 "MeasX = NomX + tx + sx·x + (g − r)·y,  MeasY = NomY + ty + r·x + sy·y,  "
                 "x, y from the nominal centroid");
  y += line;
  canvas.PrintAt(kLeft, y,
                 "sx, sy > 0: the machine reads long;  g > 0: its X and Y axes open beyond 90°;  "
                 "r > 0: the plate turned counter-clockwise");
  y += line;
  canvas.PrintAt(kLeft, y,
                 "RMS: root mean square of the residual vectors' lengths;  s² = sum of their "
                 "squares / (2n − 6);  uncertainties are standard (k = 1)");
  // 2 mm more space before the compensation table, which continues from this y.
  y += line + 2;
  DrawCompensation(canvas, fit, y, decimal_mark);
}

}  // namespace

double ResidualUmPerCm(double largest_um) {
  // Dividing by 1.5 lets the largest residual be drawn 1.5 cm long at most.
  const double target = largest_um / 1.5;
  // Zero, negative, NaN and infinite residuals all give 1 µm per cm.
  if (!(target > 0) || !std::isfinite(target)) return 1;
  // The power of ten at or below target. Example: largest 3.05 µm gives target 2.033 and power 1;
  // 1 and 2 are too small, so 5 µm per cm is returned and the vector is 0.61 cm long.
  double power = std::pow(10.0, std::floor(std::log10(target)));
  // One pass usually suffices, and the next one, at ten times the power, always succeeds with step
  // 1.
  while (std::isfinite(power)) {
    for (double step : {1.0, 2.0, 5.0}) {
      // A little room for the rounding of the power of ten.
      if (step * power >= target * (1 - 1e-12)) return step * power;
    }
    power *= 10;
  }
  return target;
}

void DrawGeometryPage(Canvas& canvas, const NominalSpheres& nominal, const GeometryFit& fit,
                      const PageHeader& identity, char decimal_mark) {
  // Checked before anything is drawn, so a small canvas is left untouched.
  if (canvas.Width() < kGeometryPageWidth || canvas.Height() < kGeometryPageHeight) {
    throw std::invalid_argument("the geometry page needs a canvas of 210 x 297 mm");
  }
  // The fit gives the largest residual in mm; ResidualUmPerCm takes it in µm.
  const double um_per_cm = ResidualUmPerCm(1000 * fit.residuals.largest_mm);
  const PlotMap map = MapPlate(nominal, fit);
  // Set here because the helpers draw some lines and text without setting colour or width
  // themselves.
  canvas.SetForeColor(kBlack);
  canvas.SetLineWidth(1);
  DrawTitle(canvas, fit, identity);
  DrawPlot(canvas, nominal, fit, map, um_per_cm);
  DrawScale(canvas, um_per_cm, decimal_mark);
  DrawTable(canvas, fit, decimal_mark);
}

}  // namespace ballplate::ballmap
