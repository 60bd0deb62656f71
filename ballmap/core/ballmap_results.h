// Ballmap's results as data: the JSON results, the CSV rows and the human
// summary.
#pragma once

#include <string>
#include <vector>

#include "ballmap_state.h"
#include "geometry_fit.h"
#include "csv_writer.h"
#include "json_writer.h"
#include "plate_temperature.h"
#include "sphere_distances.h"

namespace ballplate::ballmap {

// The results that the state holds at `stage`, as the value of the JSON's
// "results": per sphere the nominal and measured centre, the deviations and
// the form value; the largest deviation and form value; the scales and their
// captions as the page shows them. {} before the nominal centres are read.
// With `geometry`, the fit of the plate's geometry goes in too; with
// `distances`, the distances between the spheres and their verdict; and the
// plate's temperature correction ("temperature", null without one).
void WriteBallmapResults(JsonWriter& json, const BallmapState& state, BallmapStage stage,
                         char decimal_mark, const GeometryFit* geometry = nullptr,
                         const SphereDistances* distances = nullptr,
                         const std::optional<PlateTemperature>& temperature = std::nullopt);

// The CSV: a header row, then a row per sphere once the nominal centres are
// read, with the columns of the stages not reached left empty.
// With `geometry_columns`, four columns more: the residuals after the
// six-parameter fit and after shift and rotation alone, empty without a fit.
void WriteBallmapCsv(CsvWriter& csv, const BallmapState& state, BallmapStage stage,
                     bool geometry_columns = false, const GeometryFit* geometry = nullptr);

// "largest deviation 3.3 µm at sphere 7; largest form value 2.7 µm at sphere 25".
std::vector<std::string> BallmapSummary(const BallmapState& state, char decimal_mark);

}  // namespace ballplate::ballmap
