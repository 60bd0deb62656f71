#include "decimal_separator.h"

#include <langinfo.h>
#include <locale.h>

namespace ballplate {

DecimalSeparator DecimalSeparatorFor(std::string_view locale_separator) {
  DecimalSeparator out;
  if (!locale_separator.empty() && locale_separator[0] == ',') out.DecSep = ',';
  return out;
}

DecimalSeparator GetDecSep() {
  locale_t locale = newlocale(LC_NUMERIC_MASK, "", nullptr);
  if (locale == nullptr) return DecimalSeparatorFor("");
  DecimalSeparator out = DecimalSeparatorFor(nl_langinfo_l(RADIXCHAR, locale));
  freelocale(locale);
  return out;
}

std::string ApplyCommaMark(std::string_view text, const DecimalSeparator& separator) {
  std::string out(text);
  if (separator.IsComma()) {
    for (char& c : out) {
      if (c == '.') c = ',';
    }
  }
  return out;
}

}  // namespace ballplate
