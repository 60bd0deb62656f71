// Ballmap's figures of a check for the history, and its sphere rows.
#pragma once

#include <functional>

#include "ballmap_state.h"
#include "geometry_fit.h"
#include "sphere_distances.h"
#include "history_store.h"

namespace ballplate::ballmap {

// The largest radial deviation and the largest form value of an analysed
// run, in µm; a form value stays empty when no sphere has one. With the
// distances between the spheres judged: their count, the utilisation of
// A + L/K, those outside and the verdict; with the geometry fit: the scale
// errors and the squareness with their uncertainties.
history::CheckFigures BallmapFigures(const ErrorAnalysis& analysis,
                                     const SphereDistances* distances = nullptr,
                                     const GeometryFit* geometry = nullptr);

// Calls `sink` with the row of each of the plate's spheres, 1 to 25, as the
// JSON lists them.
void ForEachSphereResult(const BallmapState& state,
                         const std::function<void(const history::SphereResult&)>& sink);

}  // namespace ballplate::ballmap
