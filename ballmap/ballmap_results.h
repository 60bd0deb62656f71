// Ballmap's results as data: the JSON results and the human summary.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ballmap_state.h"

namespace ballplate::ballmap {

// The results that the state holds at `stage`: per sphere the nominal and
// measured centre, the deviations and the form value; the largest deviation
// and form value; the scales and their captions as the page shows them.
nlohmann::json BallmapResults(const BallmapState& state, BallmapStage stage, char decimal_mark);

// "largest deviation 3.3 µm at sphere 7; largest form value 2.7 µm at sphere 25".
std::vector<std::string> BallmapSummary(const BallmapState& state, char decimal_mark);

}  // namespace ballplate::ballmap
