// Pixels set directly into a 32-bit image, for the shapes whose pixels are
// known exactly: the fast twins of Cairo's strokes on bitmaps. The renderer
// checks them against the strokes (PixelPaths::kStroked) in its tests.
#pragma once

#include <cstdint>

#include "canvas.h"

namespace ballplate {

// Rows of 0x00RRGGBB pixels that show the picture rows from `first_row` on.
struct PixelTarget {
  unsigned char* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;  // bytes per row
  long first_row = 0;
};

// The pixel that holds the surface coordinate v, floor(v); values beyond a
// billion pixels (or not numbers) are held at a billion, which lies off
// every picture just the same.
long PixelOf(double v);

// Sets the pixels of the arc `op` whose centre `c` and radius `r` are in
// pixels, stroked `pen_width` pixels wide: those whose centres lie within the
// stroke, between r - w/2 and r + w/2 from the centre and, for part of a
// circle, within its angles (the butt ends are radial). Stroking the arc
// covers the same pixels but those whose centres lie within a tenth of a
// pixel of the stroke's edges, where its polygon and the true circles part;
// it costs many times more on a large picture. Returns false, with nothing
// done, for arcs left to Cairo: small ones (a radius under 8 pixels, where
// those edges are most of the stroke), a stroke wider than the radius, no
// length, or sizes off any picture.
bool SetArcPixels(const PixelTarget& target, const ArcOp& op, Point c, double r, double pen_width);

// Sets the pixels of every cross of `op` at `scale` pixels per millimetre,
// strokes `pen_width` (a whole number) pixels wide snapped to the pixel grid
// as the renderer's lines are: the same pixels as stroking them, at a small
// fraction of the cost when there are hundreds of thousands of marks.
void SetCrossPixels(const PixelTarget& target, const CrossesOp& op, double scale, double pen_width);

}  // namespace ballplate
