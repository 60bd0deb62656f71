/*
 * Checks that Canvas records each drawing call as a text-dumpable operation. Each operation takes
 * the fore colour and font current at the time of the call, and Clear empties the list.
 */
#include "canvas.h"

#include <gtest/gtest.h>

namespace ballplate {
namespace {

TEST(Canvas, RecordsOperationsWithTheCurrentState) {
  Canvas canvas(100, 50);
  canvas.Line(1, 2, 3, 4);
  canvas.SetForeColor({200, 0, 0});
  canvas.Line(5, 6, 7, 8);
  // An explicit colour applies to this line only: the later text still uses the fore colour (200,
  // 0, 0).
  canvas.Line(0, 0, 1, 1, {0, 200, 0});
  canvas.Arc(10, 20, 4, {0, 0, 200}, 3.14159265, 4.71238898);
  canvas.Circle(10, 20, 10, {0, 0, 200});
  canvas.SetFont({"Arial", 16, true});
  canvas.PrintAt(29.63, 71.97, "FEHLER");
  // Crosses is recorded as a single operation that keeps the point count and half-length, not one
  // operation per cross.
  canvas.Crosses({{1, 1}, {2, 2}}, 1, {200, 0, 0});
  EXPECT_EQ(canvas.ToText(),
            "line 1.000 2.000 3.000 4.000 #000000\n"
            "line 5.000 6.000 7.000 8.000 #c80000\n"
            "line 0.000 0.000 1.000 1.000 #00c800\n"
            "arc 10.000 20.000 r 4.000 from 3.142 to 4.712 #0000c8\n"
            "circle 10.000 20.000 r 10.000 #0000c8\n"
            "text 29.630 71.970 \"Arial\" 16 bold #c80000 \"FEHLER\"\n"
            "crosses 2 half 1.000 #c80000\n");
  canvas.Clear();
  EXPECT_TRUE(canvas.Ops().empty());
  EXPECT_EQ(canvas.CurrentFont().size, 16);  // clearing keeps the pen and font
}

}  // namespace
}  // namespace ballplate
