// MESSDATA.txt: the measured distances along the pair sequence.
#pragma once

#include <string_view>
#include <vector>

#include "pair_sequence.h"
#include "plate_temperature.h"
#include "warning.h"

namespace ballplate::platewatch {

inline constexpr std::string_view kMeasuredDistancesFile = "MESSDATA.txt";

struct MeasuredDistances {
  // The distance of each pair of the sequence, mm, rounded to 5 decimals.
  std::vector<double> MeasDist;
  // The largest distance; stays -1 when no distance is above -1.
  double DistMax = -1;
  // What the lines say beside the distances that does not fit: sphere numbers
  // (fields 1 and 2) that are not the pair of the sequence ("pair-mismatch"),
  // a number in field 4 ("split-decimal").
  std::vector<Warning> warnings;
};

// Reads `text` (the file `name`): two header lines, then one line per pair
// whose field 3 (fields split at ",") is the distance; fields 1, 2 and 4 on
// and the lines after the last pair are not read. Raises EvalError when a
// line is missing, has fewer than 3 fields, or its field 3 is not a number.
// The distances taken back to 20 °C (rounded to 5 decimals as read).
void ToTwentyDegrees(MeasuredDistances& measured, const PlateTemperature& temperature);

MeasuredDistances ParseMeasuredDistances(std::string_view name, std::string_view text,
                                         const PairSequence& sequence);

}  // namespace ballplate::platewatch
