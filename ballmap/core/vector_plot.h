// The deviation vector plot over the sphere map: the measured grid, a
// deviation vector at every sphere, the sphere numbers and the vector scale.
#pragma once

#include "canvas.h"
#include "error_analysis.h"
#include "measured_positions.h"
#include "nominal_spheres.h"
#include "sphere_map_plot.h"

namespace ballplate::ballmap {


inline constexpr Color kGridGreen{0, 200, 0};
inline constexpr Color kVectorRed{200, 0, 0};

// Canvas point of sphere i displaced by its deviation magnified VecScale
// times, in single precision.
Point DisplacedPoint(const SphereMap& map, const NominalSpheres& nominal,
                     const ErrorAnalysis& analysis, int sphere);

// Draws, in this order: the grid joining the displaced points of neighbours
// in the rows of five and between rows (green), the vectors from the
// displaced to the nominal points (red), the sphere numbers beside the
// nominal points, and the scale caption with its one-centimetre bar (red).
void DrawDeviationVectors(Canvas& canvas, const SphereMap& map, const NominalSpheres& nominal,
                          const ErrorAnalysis& analysis, char decimal_mark);

}  // namespace ballplate::ballmap
