// Numbers as the vector pages (SVG, PDF) write them.
#pragma once

#include <string>

namespace ballplate {

// The value with at most four decimals and no trailing zeros ("12.5", "3",
// "0" for -0.00001), appended to `out`.
void AppendPageNumber(std::string& out, double value);

}  // namespace ballplate
