// Fields of the lines of the sphere files, and the causes their faults give.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "decimal_separator.h"
#include "warning.h"

namespace ballplate::ballmap {

// Raises EvalError ("FILE:LINE: 2 fields; a sphere line needs at least 3
// (number;X;Y)") when the line has fewer than `needed` fields; `what` names
// the line and its layout.
void RequireFields(std::string_view name, long line, const std::vector<std::string_view>& fields,
                   size_t needed, std::string_view what);

// Raises EvalError for a sphere file that goes on after sphere 25 on line
// `last`, naming the first line beyond it: "FILE:35: an empty line after the
// last sphere (the file ends with two line ends)" when only empty lines
// follow, else "FILE:35: one line too many: the file ends with sphere 25 on
// line 34".
[[noreturn]] void FailAfterLastSphere(std::string_view name, std::string_view text, long last);

// A warning ("missing-spheres") when a sphere file gives fewer than 25
// spheres: the others keep X 0, Y 0. `what` says what that makes of them, as
// a participle: "taken as measured at X 0, Y 0".
std::optional<Warning> MissingSpheresWarning(std::string_view name, int given,
                                             std::string_view what);

// Field `field` (from 1) as a number: the comma rule, then the written
// decimal rounded to 5 places. Raises EvalError naming the file, line, field
// and the text as written.
double RoundedField(std::string_view name, long line, const std::vector<std::string_view>& fields,
                    int field, const DecimalSeparator& separator);

}  // namespace ballplate::ballmap
