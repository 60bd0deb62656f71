// The recorded page as an SVG document.
#pragma once

#include <string>

#include "canvas.h"

namespace ballplate {

// An SVG document of the page at its size in millimetres (user units are
// millimetres); texts stay <text> elements in the page's fonts.
std::string SvgOf(const Canvas& canvas);

}  // namespace ballplate
