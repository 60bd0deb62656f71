#include "vector_plot.h"

#include <string>

#include "checked_arithmetic.h"
#include "single_precision.h"

namespace ballplate::ballmap {

Point DisplacedPoint(const SphereMap& map, const NominalSpheres& nominal,
                     const ErrorAnalysis& analysis, int sphere) {
  const auto i = static_cast<size_t>(sphere);
  const double x = map.MapOriginX + map.MapScale * nominal.NomX[i] +
                   analysis.VecScale * analysis.DevX[i];
  const double y = map.MapOriginY - (map.MapScale * nominal.NomY[i] +
                                     static_cast<double>(analysis.VecScale) * analysis.DevY[i]);
  return SinglePoint(x, y, "displaced sphere " + std::to_string(sphere));
}

void DrawDeviationVectors(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                          const ErrorAnalysis& analysis, char decimal_mark) {
  auto p = [&](int sphere) { return DisplacedPoint(map, nominal, analysis, sphere); };
  auto join = [&](int a, int b, Color color) {
    const Point from = p(a), to = p(b);
    canvas.Line(from.x, from.y, to.x, to.y, color);
  };

  // Rows of five: sphere 5k + j is joined to its right neighbour and to the
  // sphere above it in the next row; the last pair of a row comes last.
  for (int k = 0; k <= 4; ++k) {
    const int b = 5 * k;
    for (int j = 1; j <= 5; ++j) {
      if (j < 4) join(b + j, b + j + 1, kGridGreen);
      if (k < 4) join(b + j, b + j + 5, kGridGreen);
    }
    join(b + 4, b + 5, kGridGreen);
  }

  for (int i = 1; i <= kSphereCount; ++i) {
    const Point from = p(i), to = NominalPoint(map, nominal, i);
    canvas.Line(from.x, from.y, to.x, to.y, kVectorRed);
  }

  // Numbers stand beside the nominal points, in the canvas's font and colour.
  for (int i = 1; i <= kSphereCount; ++i) {
    const Point n = NominalPoint(map, nominal, i);
    SinglePrintAt(canvas, n.x + 2, n.y - 4, std::to_string(i),
                  "number of sphere " + std::to_string(i));
  }

  // The caption under a bar one report centimetre long.
  const double left = 2;
  const double top = ToSingle(map.MapOriginY + 16.0, "vector scale caption");
  const double bar = analysis.ScaleBarLen;
  canvas.PrintAt(left, top, ScaleCaption(analysis.ScaleUm, decimal_mark));
  canvas.Line(left, top - 2.5, left + bar, top - 2.5, kVectorRed);
  canvas.Line(left, top - 1, left, top - 4, kVectorRed);
  canvas.Line(left + bar, top - 1, left + bar, top - 4, kVectorRed);
}

}  // namespace ballplate::ballmap
