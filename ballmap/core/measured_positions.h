// MEAS_POS.txt: the measured centres and form values of the plate's spheres.
#pragma once

#include <string_view>

#include "decimal_separator.h"
#include "plate_temperature.h"
#include "sphere_arrays.h"

namespace ballplate::ballmap {


struct MeasuredPositions {
  SphereValues MeasX{};     // mm
  SphereValues MeasY{};     // mm
  SphereValues MeasForm{};  // mm
  int spheres_given = 0;    // lines in the file
};

inline constexpr std::string_view kMeasuredPositionsFile = "MEAS_POS.txt";

// The positions taken back to 20 °C: scaled about the plate's origin.
void ToTwentyDegrees(MeasuredPositions& measured, const PlateTemperature& temperature);

// Parses the file's text: line k holds sphere k as "X;Y;(any);FORM[;...]",
// at most 25 lines; fewer leave the other spheres at 0. Raises EvalError
// naming `name`, the line and the field.
MeasuredPositions ParseMeasuredPositions(std::string_view name, std::string_view text,
                                         const DecimalSeparator& separator);

}  // namespace ballplate::ballmap
