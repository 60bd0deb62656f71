/*
 * Reads MEAS_POS.txt, with line k giving the measured X, Y and form of sphere k, and takes the
 * positions back to 20 °C by scaling X and Y about the plate's origin.
 */
#include "measured_positions.h"

#include <string>
#include <vector>

#include "eval_error.h"
#include "sphere_fields.h"
#include "text_lines.h"

namespace ballplate::ballmap {

MeasuredPositions ParseMeasuredPositions(std::string_view name, std::string_view text,
                                         const DecimalSeparator& separator) {
  MeasuredPositions measured;
  // The limit is kSphereCount, and a count of lines above it makes FailAfterLastSphere report the
  // extra line.
  const long lines = ForEachLine(text, kSphereCount, [&](long number, std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line, ';');
    // Field 3 must be there but is not read.
    RequireFields(name, number, fields, 4, "a line needs at least 4 (X;Y;;FORM)");
    const auto sphere = static_cast<size_t>(number);
    measured.MeasX[sphere] = RoundedField(name, number, fields, 1, separator);
    measured.MeasY[sphere] = RoundedField(name, number, fields, 2, separator);
    measured.MeasForm[sphere] = RoundedField(name, number, fields, 4, separator);
    // After the loop this is the number of the last line read.
    measured.spheres_given = static_cast<int>(sphere);
  });
  if (lines > kSphereCount) FailAfterLastSphere(name, text, kSphereCount);
  return measured;
}

void ToTwentyDegrees(MeasuredPositions& measured, const PlateTemperature& temperature) {
  const double factor = temperature.Factor();
  // Slot 0 is skipped because spheres count from 1. Unread slots stay 0 under any factor, and
  // MeasForm is not scaled.
  for (size_t k = 1; k < measured.MeasX.size(); ++k) {
    measured.MeasX[k] *= factor;
    measured.MeasY[k] *= factor;
  }
}

}  // namespace ballplate::ballmap
