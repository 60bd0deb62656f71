/*
 * Tests the single-precision drawing helpers: SingleLine and SinglePrintAt check each coordinate
 * in argument order, and the first one outside float range fails the call with a cause naming the
 * label and that value, leaving the canvas without operations. When every coordinate fits, the
 * recorded ops hold the values rounded to float, as SinglePoint does for a single point.
 */
#include "single_precision.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace ballplate {
namespace {

using testing::CauseOf;
using testing::OpAt;

// The coordinates are checked in order; the first that does not fit single
// precision names itself, and nothing is drawn.
TEST(SinglePrecision, TheFirstCoordinateThatDoesNotFitIsNamed) {
  // Each case gives a trace name, a drawing call whose first too-large coordinate is the one under
  // test, and the exact cause expected.
  struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
    const char* cause;
  } cases[] = {
      {"line: x1 before y1", [](Canvas& c) { SingleLine(c, 3e39, -4e39, 5e39, 6e39, kBlack, "grid"); },
       "grid: 3e+39 does not fit single precision"},
      {"line: y1 before x2", [](Canvas& c) { SingleLine(c, 1, -4e39, 5e39, 6e39, kBlack, "grid"); },
       "grid: -4e+39 does not fit single precision"},
      {"line: x2 before y2", [](Canvas& c) { SingleLine(c, 1, 2, 5e39, 6e39, kBlack, "grid"); },
       "grid: 5e+39 does not fit single precision"},
      {"line: y2", [](Canvas& c) { SingleLine(c, 1, 2, 3, 6e39, kBlack, "grid"); },
       "grid: 6e+39 does not fit single precision"},
      {"text: x before y", [](Canvas& c) { SinglePrintAt(c, 7e39, 8e39, "1", "number of sphere 1"); },
       "number of sphere 1: 7e+39 does not fit single precision"},
      {"text: y", [](Canvas& c) { SinglePrintAt(c, 1, 8e39, "1", "number of sphere 1"); },
       "number of sphere 1: 8e+39 does not fit single precision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(100, 100);
    EXPECT_EQ(CauseOf([&] { c.draw(canvas); }), c.cause);
    // In the "line: y2" case three coordinates fit, yet nothing may be recorded.
    EXPECT_TRUE(canvas.Ops().empty());
  }
}

TEST(SinglePrecision, CoordinatesAreRoundedToSinglePrecision) {
  Canvas canvas(100, 100);
  // 3e38 lies below float's maximum of about 3.4e38, so it fits and is kept, unlike the 3e39
  // values above.
  SingleLine(canvas, 0.1, 0.2, 0.3, 3e38, kWhite, "grid");
  SinglePrintAt(canvas, 0.7, -0.9, "KUGELFORM", "title");
  const LineOp& line = OpAt<LineOp>(canvas, 0);
  EXPECT_EQ(line.from, (Point{0.1f, 0.2f}));
  EXPECT_EQ(line.to, (Point{0.3f, 3e38f}));
  EXPECT_EQ(line.color, kWhite);
  const TextOp& text = OpAt<TextOp>(canvas, 1);
  EXPECT_EQ(text.at, (Point{0.7f, -0.9f}));
  EXPECT_EQ(text.text, "KUGELFORM");
  EXPECT_EQ(SinglePoint(1.0 / 3, 2, "p"), (Point{static_cast<float>(1.0 / 3), 2}));
}

}  // namespace
}  // namespace ballplate
