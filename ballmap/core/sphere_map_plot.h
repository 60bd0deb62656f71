// The sphere map: one ring symbol at the nominal place of every sphere, and
// the map's scale and origin that the other plots place their drawing by.
#pragma once

#include "canvas.h"
#include "nominal_spheres.h"

namespace ballplate::ballmap {


inline constexpr Color kRingBlue{0, 0, 200};

// Plate millimetres to canvas millimetres: x = MapOriginX + MapScale * X,
// y = MapOriginY - MapScale * Y. Plate Y grows upwards on the sheet, and the
// map's left edge is plate X = 0 (not the smallest nominal X).
struct SphereMap {
  double MapOriginX = 25;
  float MapOriginY = 208 - 22;
  float MapScale = 0;  // canvas mm per plate mm, the same for X and Y
};

// The map for the nominal spheres: the nominal X range (NomXMax - NomXMin)
// spans 110 x SheetFactor canvas millimetres. Raises EvalError when the range
// is 0 or the scale does not fit single precision.
SphereMap MapFor(const NominalSpheres& nominal, double sheet_factor);

// Canvas point of sphere i's nominal centre, in single precision.
Point NominalPoint(const SphereMap& map, const NominalSpheres& nominal, int sphere);

// Draws all 25 symbols: three quarter rings (radii 4, 6, 8 from angle pi to
// 1.5 pi, the quarter from the leftmost point down to the lowest), a full
// ring of radius 10, and a black centre cross 3 mm wide.
void DrawSphereSymbols(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                       float pi);

}  // namespace ballplate::ballmap
