#include "nominal_spheres.h"

#include <vector>

#include "eval_error.h"
#include "sphere_fields.h"
#include "text_lines.h"

namespace ballplate::ballmap {
namespace {

constexpr long kHeaderLines = 9;
// 9 + 25 = 34: ForEachLine stops here, and more lines than this are reported by
// FailAfterLastSphere.
constexpr long kLastLine = kHeaderLines + kSphereCount;

}  // namespace

NominalSpheres ParseNominalSpheres(std::string_view name, std::string_view text,
                                   const DecimalSeparator& separator) {
  NominalSpheres nominal;
  const long lines = ForEachLine(text, kLastLine, [&](long number, std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line, ';');
    if (number == 1 || number == 3) {
      // Header lines 1 and 3 carry two fields at least; their values are not used.
      RequireFields(name, number, fields, 2, "this header line needs at least 2");
      return;
    }
    if (number <= kHeaderLines) return;

    RequireFields(name, number, fields, 3, "a sphere line needs at least 3 (number;X;Y)");
    const auto sphere = static_cast<size_t>(number - kHeaderLines);
    const double x = RoundedField(name, number, fields, 2, separator);
    const double y = RoundedField(name, number, fields, 3, separator);
    nominal.NomX[sphere] = x;
    nominal.NomY[sphere] = y;
    nominal.spheres_given = static_cast<int>(sphere);
    // Compared against the seeds 100 and 0, so a plate whose X all lie above 100 leaves NomXMin at
    // 100.
    if (x < nominal.NomXMin) nominal.NomXMin = x;
    if (x > nominal.NomXMax) nominal.NomXMax = x;
  });
  if (lines > kLastLine) FailAfterLastSphere(name, text, kLastLine);
  return nominal;
}

std::string NominalFileName(std::string_view nom_file_name) {
  // The name is converted from Windows-1252 to UTF-8 before ".TXT" is appended.
  return Cp1252ToUtf8(nom_file_name) + ".TXT";
}

}  // namespace ballplate::ballmap
