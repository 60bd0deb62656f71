/*
 * Checks that a sphere-file line has enough fields and reads one field as a number rounded to 5
 * decimals, raising EvalError through FailAt or FailAtField.
 */
#include "sphere_fields.h"

#include <string>

#include "eval_error.h"
#include "number_text.h"

namespace ballplate::ballmap {

void RequireFields(std::string_view name, long line, const std::vector<std::string_view>& fields,
                   size_t needed, std::string_view what) {
  if (fields.size() >= needed) return;
  FailAt(name, line,
         std::to_string(fields.size()) + (fields.size() == 1 ? " field; " : " fields; ") +
             std::string(what));
}

double RoundedField(std::string_view name, long line, const std::vector<std::string_view>& fields,
                    int field, const DecimalSeparator& separator) {
  // fields.at raises std::out_of_range, not EvalError, for a field beyond those present.
  std::string_view written = fields.at(static_cast<size_t>(field - 1));
  auto value = ParseRounded(ApplyCommaMark(written, separator), 5);
  if (!value) FailAtField(name, line, field, Quoted(written) + " is not a number");
  return *value;
}

}  // namespace ballplate::ballmap
