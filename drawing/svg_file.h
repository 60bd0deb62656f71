// The recorded page as an SVG document.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "canvas.h"

namespace ballplate {

// An SVG document of the page at its size in millimetres (user units are
// millimetres); texts stay <text> elements in the page's fonts.
std::string SvgOf(const Canvas& canvas);

// The same document handed to `sink` in pieces of some 64 KiB as it is
// written, so that a page of half a million marks is never held whole.
void WriteSvg(const Canvas& canvas, const std::function<void(std::string_view)>& sink);

}  // namespace ballplate
