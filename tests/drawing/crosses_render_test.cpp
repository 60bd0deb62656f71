// A mark set is painted by setting its pixels directly; it must cover exactly
// the pixels that stroking each cross as two lines covers.
#include <gtest/gtest.h>

#include <random>

#include "cairo_renderer.h"

namespace ballplate {
namespace {

TEST(RenderCrosses, SamePixelsAsStrokingEachCross) {
  constexpr Color kRed{200, 0, 0};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> place(-1.5, 41.5);  // some cut by the edges
  std::vector<Point> centres{{0, 0}, {40, 30}, {20.0001, 15.9999}, {10, -0.9}};
  for (int k = 0; k < 300; ++k) centres.push_back({place(random), place(random) * 0.75});

  for (double half : {1.0, 0.1, 2.5}) {
    Canvas marks(40, 30), lines(40, 30);
    // Something underneath, which the marks paint over.
    marks.Line(0, 10, 40, 10);
    lines.Line(0, 10, 40, 10);
    marks.Crosses(centres, half, kRed);
    for (const Point& p : centres) {
      lines.Line(p.x - half, p.y, p.x + half, p.y, kRed);
      lines.Line(p.x, p.y - half, p.x, p.y + half, kRed);
    }
    for (double dpi : {96.0, 150.0, 192.0, 300.0, 10.0}) {
      SCOPED_TRACE("half " + std::to_string(half) + " mm at " + std::to_string(dpi) + " dpi");
      Raster fast = Render(marks, dpi), plain = Render(lines, dpi);
      ASSERT_EQ(fast.data.size(), plain.data.size());
      int differing = 0, red = 0;
      for (int y = 0; y < fast.height; ++y) {
        for (int x = 0; x < fast.width; ++x) {
          differing += fast.Pixel(x, y) != plain.Pixel(x, y);
          red += fast.Pixel(x, y) == kRed;
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(red, 0);
    }
  }
}

}  // namespace
}  // namespace ballplate
