#include "checked_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "test_support.h"

namespace ballplate {
namespace {

using testing::CauseOf;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A fault names the value as a label ("WHAT: ...") or in a sentence
// ("WHAT ..."), as the caller's causes read.
TEST(CheckedArithmetic, FaultsInBothWordings) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* cause;
  } cases[] = {
      {"overflow as a label", [] { Finite(kInf, "scale"); }, "scale: the value overflows"},
      {"overflow in a sentence", [] { Finite(-kInf, "the scale", FaultWording::kSentence); },
       "the scale overflows"},
      {"NaN overflows too", [] { Finite(std::nan(""), "scale"); }, "scale: the value overflows"},
      {"division by zero as a label", [] { Divide(1, 0, "scale"); }, "scale: division by zero"},
      {"division by zero in a sentence", [] { Divide(1, -0.0, "the scale", FaultWording::kSentence); },
       "the scale divides by zero"},
      {"a quotient that overflows, as a label", [] { Divide(1e300, 1e-300, "scale"); },
       "scale: the value overflows"},
      {"a quotient that overflows, in a sentence",
       [] { Divide(1e300, 1e-300, "the scale", FaultWording::kSentence); }, "the scale overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseOf(c.run), c.cause);
  }
  EXPECT_EQ(Finite(1e308, "scale"), 1e308);
  EXPECT_EQ(Divide(1, 4, "scale", FaultWording::kSentence), 0.25);
}

}  // namespace
}  // namespace ballplate
