// Ballmap's figures of a check for the history, and its sphere rows.
#pragma once

#include <functional>

#include "ballmap_state.h"
#include "history_store.h"

namespace ballplate::ballmap {

// The largest radial deviation and the largest form value of an analysed
// run, in µm; a form value stays empty when no sphere has one.
history::CheckFigures BallmapFigures(const ErrorAnalysis& analysis);

// Calls `sink` with the row of each of the plate's spheres, 1 to 25, as the
// JSON lists them.
void ForEachSphereResult(const BallmapState& state,
                         const std::function<void(const history::SphereResult&)>& sink);

}  // namespace ballplate::ballmap
