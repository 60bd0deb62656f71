// Drawing with coordinates in single precision, as the canvas of the
// original report took them: each coordinate is rounded to single precision,
// and one that does not fit it raises EvalError naming what was drawn
// ("sphere 3 on the map: 3e+39 does not fit single precision").
#pragma once

#include <string_view>

#include "canvas.h"

namespace ballplate {

// The point (x, y) in single precision; x is checked first.
Point SinglePoint(double x, double y, std::string_view what);

// A line from (x1, y1) to (x2, y2); the coordinates are checked in the order
// x1, y1, x2, y2.
void SingleLine(Canvas& canvas, double x1, double y1, double x2, double y2, Color color,
                std::string_view what);

// Prints `text` with the top left of its cell at (x, y).
void SinglePrintAt(Canvas& canvas, double x, double y, std::string_view text,
                   std::string_view what);

}  // namespace ballplate
