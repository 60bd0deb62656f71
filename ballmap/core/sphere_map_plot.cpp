/*
 * Sets the map's scale from the nominal X range and converts nominal sphere centres to canvas
 * points, which DrawSphereSymbols uses to draw a symbol at each sphere. MapFor has to run first: a
 * default SphereMap has MapScale 0 and would put every sphere at the origin.
 */
#include "sphere_map_plot.h"

#include <string>

#include "checked_arithmetic.h"
#include "eval_error.h"
#include "single_precision.h"

namespace ballplate::ballmap {

SphereMap MapFor(const NominalSpheres& nominal, double sheet_factor) {
  const double nom_x_range = Finite(nominal.NomXMax - nominal.NomXMin, "nominal X range");
  const double map_width = 110 * sheet_factor;
  SphereMap map;
  // A range of 0 would make the scale infinite.
  if (nom_x_range == 0) {
    throw EvalError("sphere map: every nominal X is the same, so the map's scale divides by zero");
  }
  // With a 400 mm range and sheet factor 1, 110 / 400 gives 0.275 canvas mm per plate mm.
  map.MapScale = ToSingle(map_width / nom_x_range, "sphere map scale");
  return map;
}

Point NominalPoint(const SphereMap& map, const NominalSpheres& nominal, int sphere) {
  const auto i = static_cast<size_t>(sphere);
  return SinglePoint(map.MapOriginX + map.MapScale * nominal.NomX[i],
                     map.MapOriginY - map.MapScale * nominal.NomY[i],
                     "sphere " + std::to_string(sphere) + " on the map");
}

void DrawSphereSymbols(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                       float pi) {
  constexpr double kRingRadius = 4;
  constexpr double kRingStep = kRingRadius / 2;
  constexpr double kCrossHalf = 3.0 / 2;
  const double start = pi;
  const double end = ToSingle(1.5 * pi, "arc end");
  for (int i = 1; i <= kSphereCount; ++i) {
    const Point c = NominalPoint(map, nominal, i);
    canvas.Arc(c.x, c.y, kRingRadius, kRingBlue, start, end);
    canvas.Arc(c.x, c.y, kRingRadius + kRingStep, kRingBlue, start, end);
    canvas.Arc(c.x, c.y, kRingRadius + 2 * kRingStep, kRingBlue, start, end);
    canvas.Circle(c.x, c.y, kRingRadius + 3 * kRingStep, kRingBlue);
    canvas.Line(c.x - kCrossHalf, c.y, c.x + kCrossHalf, c.y, kBlack);
    canvas.Line(c.x, c.y - kCrossHalf, c.x, c.y + kCrossHalf, kBlack);
  }
}

}  // namespace ballplate::ballmap
