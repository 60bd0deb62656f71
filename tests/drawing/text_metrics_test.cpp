// The text metrics that place texts by their width.
#include "text_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace ballplate {
namespace {

TEST(TextWidthMm, ArialAdvanceWidths) {
  const Font regular{"Arial", 10, false};
  // Digits 0.556 em each; "+" 0.584, "." 0.278; 10 pt = 3.528 mm.
  EXPECT_NEAR(TextWidthMm("0123456789", regular), 5.56 * 10 * kMmPerPoint, 1e-12);
  EXPECT_NEAR(TextWidthMm("+4.2", regular), (0.584 + 0.556 + 0.278 + 0.556) * 10 * kMmPerPoint,
              1e-12);
  EXPECT_NEAR(TextWidthMm("µm", regular), (0.576 + 0.833) * 10 * kMmPerPoint, 1e-12);
  // A character the table does not know: a full em.
  EXPECT_NEAR(TextWidthMm("€", regular), 10 * kMmPerPoint, 1e-12);
  EXPECT_NEAR(TextWidthMm("value", Font{"Arial", 10, true}), 1.1 * TextWidthMm("value", regular),
              1e-12);
  EXPECT_EQ(TextWidthMm("", regular), 0);
}

// A text kept within its place by the upper estimate is never wider than
// its advances: every printable character, alone and in bold.
TEST(TextWidthAtMost, NeverBelowTheAdvanceWidths) {
  for (const bool bold : {false, true}) {
    const Font font{"Arial", 8.25, bold};
    for (char c = ' '; c <= '~'; ++c) {
      SCOPED_TRACE(std::string(1, c));
      EXPECT_GE(TextWidthAtMost(std::string(1, c), font) + 1e-9,
                TextWidthMm(std::string(1, c), font));
    }
    EXPECT_GE(TextWidthAtMost("µ±·°²−€", font) + 1e-9, TextWidthMm("µ±·°²−€", font));
  }
}

}  // namespace
}  // namespace ballplate
