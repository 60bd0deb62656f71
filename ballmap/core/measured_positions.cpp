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
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    const long number = reader.LineNumber();
    if (number > kSphereCount) {
      FailAt(name, number, "one line too many: the file ends with sphere 25 on line 25");
    }
    std::vector<std::string_view> fields = SplitFields(line, ';');
    // Field 3 must be there but is not read.
    RequireFields(name, number, fields, 4, "a line needs at least 4 (X;Y;;FORM)");
    const auto sphere = static_cast<size_t>(number);
    measured.MeasX[sphere] = RoundedField(name, number, fields, 1, separator);
    measured.MeasY[sphere] = RoundedField(name, number, fields, 2, separator);
    measured.MeasForm[sphere] = RoundedField(name, number, fields, 4, separator);
    measured.spheres_given = static_cast<int>(sphere);
  }
  return measured;
}

}  // namespace ballplate::ballmap
