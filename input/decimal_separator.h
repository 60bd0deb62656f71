// The decimal separator of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace ballplate {

struct DecimalSeparator {
  char DecSep = '.';  // ',' under a comma locale, '.' otherwise
  bool IsComma() const { return DecSep == ','; }
};

// The separator for a locale whose separator text is `locale_separator`: only
// its first character counts, and anything but a comma counts as a point.
DecimalSeparator DecimalSeparatorFor(std::string_view locale_separator);

// GetDecSep: the separator of the process's locale (LC_ALL, LC_NUMERIC,
// LANG). A locale that cannot be loaded counts as a point locale.
DecimalSeparator GetDecSep();

// The readers' rule for number texts: under a comma locale every "." becomes
// ","; otherwise the text is unchanged.
std::string ApplyCommaMark(std::string_view text, const DecimalSeparator& separator);

}  // namespace ballplate
