// Fields of the lines of the sphere files, and the causes their faults give.
#pragma once

#include <string_view>
#include <vector>

#include "decimal_separator.h"

namespace ballplate::ballmap {

// Raises EvalError ("FILE:LINE: 2 fields; a sphere line needs at least 3
// (number;X;Y)") when the line has fewer than `needed` fields; `what` names
// the line and its layout.
void RequireFields(std::string_view name, long line, const std::vector<std::string_view>& fields,
                   size_t needed, std::string_view what);

// Field `field` (from 1) as a number: the comma rule, then the written
// decimal rounded to 5 places. Raises EvalError naming the file, line, field
// and the text as written.
double RoundedField(std::string_view name, long line, const std::vector<std::string_view>& fields,
                    int field, const DecimalSeparator& separator);

}  // namespace ballplate::ballmap
