#include "nominal_spheres.h"

#include "eval_error.h"
#include "evaluation_run.h"
#include "number_text.h"
#include "text_lines.h"

namespace ballplate {
namespace {

constexpr long kHeaderLines = 9;
// 9 + 25 = 34, so a file with a 35th line fails.
constexpr long kLastLine = kHeaderLines + kSphereCount;

std::string FieldCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " field" : " fields");
}

// Field `field` (from 1) of a sphere line as a number rounded to 5 decimals.
double SphereNumber(std::string_view name, long line, const std::vector<std::string_view>& fields,
                    int field, const DecimalSeparator& separator) {
  std::string_view written = fields[static_cast<size_t>(field - 1)];
  auto value = ParseRounded(ApplyCommaMark(written, separator), 5);
  if (!value) FailAtField(name, line, field, Quoted(written) + " is not a number");
  return *value;
}

}  // namespace

NominalSpheres ParseNominalSpheres(std::string_view name, std::string_view text,
                                   const DecimalSeparator& separator) {
  NominalSpheres nominal;
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    const long number = reader.LineNumber();
    if (number > kLastLine) {
      FailAt(name, number, "one line too many: the file ends with sphere 25 on line " +
                               std::to_string(kLastLine));
    }
    std::vector<std::string_view> fields = SplitFields(line, ';');
    if (number == 1 || number == 3) {
      // Header lines 1 and 3 carry two fields at least; their values are not used.
      if (fields.size() < 2) {
        FailAt(name, number, FieldCount(fields.size()) + "; this header line needs at least 2");
      }
      continue;
    }
    if (number < kHeaderLines + 1) continue;

    if (fields.size() < 3) {
      FailAt(name, number,
             FieldCount(fields.size()) + "; a sphere line needs at least 3 (number;X;Y)");
    }
    const auto sphere = static_cast<size_t>(number - kHeaderLines);
    double x = SphereNumber(name, number, fields, 2, separator);
    double y = SphereNumber(name, number, fields, 3, separator);
    nominal.NomX[sphere] = x;
    nominal.NomY[sphere] = y;
    // Only spheres that have a line take part in the X range.
    if (x < nominal.NomXMin) nominal.NomXMin = x;
    if (x > nominal.NomXMax) nominal.NomXMax = x;
  }
  return nominal;
}

std::string NominalFileName(std::string_view nom_file_name) {
  return Cp1252ToUtf8(nom_file_name) + ".TXT";
}

NominalSpheres ReadNom(Evaluation& evaluation) {
  const std::string name = NominalFileName(evaluation.var.NomFileName);
  evaluation.ErrText = "FEHLER MIT DER " + name;
  return ParseNominalSpheres(name, evaluation.folder.Read(name), evaluation.separator);
}

}  // namespace ballplate
