/*
 * Writes the value with four fixed decimals, by to_chars or else snprintf, then trims trailing
 * zeros and a bare point, and writes a lone "-0" as "0".
 */
#include "page_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace ballplate {

void AppendPageNumber(std::string& out, double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  if (ec != std::errc()) {
    // Beyond what fits: as printf writes it.
    end = text + std::snprintf(text, sizeof text, "%.4f", value);
  }
  char* last = end;
  if (std::find(text, end, '.') != end) {
    while (last[-1] == '0') --last;
    if (last[-1] == '.') --last;
  }
  // For example, -0.00001 gives "-0.0000", which trims to "-0", and is written as "0".
  if (last - text == 2 && text[0] == '-' && text[1] == '0') {
    out += '0';
    return;
  }
  out.append(text, last);
}

}  // namespace ballplate
