/*
 * Rounds each coordinate to single precision through ToSingle, which carries `what` into its
 * error, before any point reaches the canvas.
 */
#include "single_precision.h"

#include "checked_arithmetic.h"

namespace ballplate {

Point SinglePoint(double x, double y, std::string_view what) {
  return {ToSingle(x, what), ToSingle(y, what)};
}

void SingleLine(Canvas& canvas, double x1, double y1, double x2, double y2, Color color,
                std::string_view what) {
  // Both endpoints are converted before the canvas is called, so a coordinate that does not fit
  // draws nothing.
  const Point from = SinglePoint(x1, y1, what);
  const Point to = SinglePoint(x2, y2, what);
  canvas.Line(from.x, from.y, to.x, to.y, color);
}

void SinglePrintAt(Canvas& canvas, double x, double y, std::string_view text,
                   std::string_view what) {
  const Point at = SinglePoint(x, y, what);
  canvas.PrintAt(at.x, at.y, text);
}

}  // namespace ballplate
