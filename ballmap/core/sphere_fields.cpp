/*
 * Builds the EvalError causes and the warning that the sphere-file readers give for a short line,
 * for lines after sphere 25, for fewer than 25 spheres and for a field that is no number. It also
 * reads one field as a rounded number. Each failure goes through FailAt or FailAtField with the
 * file name and line number.
 */
#include "sphere_fields.h"

#include <string>

#include "eval_error.h"
#include "number_text.h"
#include "sphere_arrays.h"
#include "text_lines.h"

namespace ballplate::ballmap {

void RequireFields(std::string_view name, long line, const std::vector<std::string_view>& fields,
                   size_t needed, std::string_view what) {
  if (fields.size() >= needed) return;
  FailAt(name, line,
         std::to_string(fields.size()) + (fields.size() == 1 ? " field; " : " fields; ") +
             std::string(what));
}

void FailAfterLastSphere(std::string_view name, std::string_view text, long last) {
  LineReader reader(text);
  std::string_view line;
  // Skips the first `last` lines, up to and including sphere 25, so the loop below sees only what
  // follows.
  while (reader.LineNumber() < last && reader.Next(&line)) {
  }
  const long first = reader.LineNumber() + 1;
  long empty = 0;
  while (reader.Next(&line)) {
    // Any line with text fails at once, even after empty lines, and the cause still names `first`,
    // the first line after sphere 25.
    if (!line.empty()) {
      FailAt(name, first,
             "one line too many: the file ends with sphere 25 on line " + std::to_string(last));
    }
    ++empty;
  }
  // A line end too many cannot be seen in an editor: the cause says what it is.
  const std::string ends = empty == 1 ? "two" : std::to_string(empty + 1);
  FailAt(name, first,
         (empty == 1 ? std::string("an empty line") : std::to_string(empty) + " empty lines") +
             " after the last sphere (the file ends with " + ends + " line ends)");
}

std::optional<Warning> MissingSpheresWarning(std::string_view name, int given,
                                             std::string_view what) {
  // Given 20, this reads "spheres 21 to 25 have no line and are "; given 24, it gives the singular
  // sentence for sphere 25.
  if (given >= kSphereCount) return std::nullopt;
  const int first = given + 1;
  const std::string spheres = first == kSphereCount
                                  ? "sphere 25 has no line and is "
                                  : "spheres " + std::to_string(first) + " to 25 have no line and are ";
  return Warning{"missing-spheres", std::string(name), 0,
                 "gives " + std::to_string(given) + " of 25 spheres; " + spheres + std::string(what)};
}

double RoundedField(std::string_view name, long line, const std::vector<std::string_view>& fields,
                    int field, const DecimalSeparator& separator) {
  // fields.at raises std::out_of_range, not EvalError, for a field beyond those present.
  std::string_view written = fields.at(static_cast<size_t>(field - 1));
  auto value = ParseRounded(ApplyCommaMark(written, separator), 5);
  if (!value) FailNotANumber(name, line, field, written);
  return *value;
}

}  // namespace ballplate::ballmap
