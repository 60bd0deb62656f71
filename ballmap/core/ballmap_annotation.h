// Ballmap's verdict on the annotated page (--annotate): the footer's figures
// and the legend of the map's and the form chart's colours.
#pragma once

#include "ballmap_state.h"
#include "page_bands.h"
#include "sphere_distances.h"

namespace ballplate::ballmap {

// The largest radial deviation and the largest form value with their
// spheres, the vector scale, and the legend.
PageFooter BallmapFooter(const BallmapState& state, const SphereDistances& distances,
                         char decimal_mark);

}  // namespace ballplate::ballmap
