// Circles and arcs on bitmaps have their pixels set directly; they must look
// the same as Cairo's strokes of them: the pixels may differ only on the
// edges of the stroke, where the true circles and Cairo's polygons of them
// part, never as a stray pixel or a gap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cairo_renderer.h"

namespace ballplate {
namespace {

constexpr Color kBlue{0, 0, 200};

struct Comparison {
  int differing = 0;  // pixels that differ
  int stray = 0;      // differing pixels with no pixel set both ways next to them
  int set = 0;        // pixels the strokes set
};

Comparison Compare(const Canvas& canvas, double dpi) {
  Raster direct = Render(canvas, dpi, PixelPaths::kDirect);
  Raster stroked = Render(canvas, dpi, PixelPaths::kStroked);
  Comparison result;
  auto both = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < direct.width && y < direct.height &&
           direct.Pixel(x, y) == kBlue && stroked.Pixel(x, y) == kBlue;
  };
  for (int y = 0; y < direct.height; ++y) {
    for (int x = 0; x < direct.width; ++x) {
      result.set += stroked.Pixel(x, y) == kBlue;
      if (direct.Pixel(x, y) == stroked.Pixel(x, y)) continue;
      ++result.differing;
      bool next_to_both = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) next_to_both = next_to_both || both(x + dx, y + dy);
      }
      result.stray += !next_to_both;
    }
  }
  return result;
}

TEST(RenderArcs, LookTheSameAsCairosStrokes) {
  struct Case {
    const char* what;
    double radius;        // mm
    double start, end;    // radians; both zero: a full circle
  };
  const Case cases[] = {
      {"full circle", 10, 0, 0},
      {"small circle", 1.2, 0, 0},
      {"quarter at pi, as the sphere map draws it", 6, M_PI, 1.5 * M_PI},
      {"float pi", 8, static_cast<float>(M_PI), static_cast<float>(1.5 * M_PI)},
      {"more than half a turn", 7, 0.3, 4.4},
      {"end before start", 5, 5.5, 1.0},
      {"a sliver", 9, 2.0, 2.05},
      {"more than a turn", 4, 0.5, 8.0},
  };
  for (int pen : {1, 2, 3}) {
    for (const Case& c : cases) {
      Canvas canvas(40, 30);
      canvas.SetLineWidth(pen);
      // One inside, one cut by the edge of the picture.
      for (double cx : {20.3, 1.0}) {
        if (c.start == 0 && c.end == 0) {
          canvas.Circle(cx, 14.7, c.radius, kBlue);
        } else {
          canvas.Arc(cx, 14.7, c.radius, kBlue, c.start, c.end);
        }
      }
      for (double dpi : {96.0, 150.0, 300.0, 600.0, 10.0}) {
        SCOPED_TRACE(std::string(c.what) + ", pen " + std::to_string(pen) + " at " +
                     std::to_string(dpi) + " dpi");
        Comparison result = Compare(canvas, dpi);
        if (c.what == std::string("a sliver") && dpi == 10) continue;  // no pixel centre in it
        EXPECT_GT(result.set, 0);
        EXPECT_EQ(result.stray, 0);
        // Edge pixels only: a small share of the stroke.
        EXPECT_LE(result.differing, result.set / 5 + 2);
      }
    }
  }
}

// Small arcs, arcs whose stroke is wider than their radius and arcs with no
// length are left to Cairo: the same pixels exactly.
TEST(RenderArcs, SmallAndDegenerateArcsAreStroked) {
  Canvas canvas(20, 20);
  canvas.Circle(15, 15, 0.6, kBlue);  // 7.1 pixels at 300 dpi
  canvas.SetLineWidth(3);
  canvas.Circle(5, 5, 0.2, kBlue);
  canvas.Arc(12, 12, 0.1, kBlue, 0, 3);
  canvas.SetLineWidth(1);
  canvas.Arc(10, 5, 4, kBlue, 1.0, 1.0);
  for (double dpi : {96.0, 300.0}) {
    EXPECT_EQ(Compare(canvas, dpi).differing, 0) << dpi << " dpi";
  }
}

}  // namespace
}  // namespace ballplate
