/*
 * Tests the number text helpers: ParseNumber reads decimal text with a point or a comma,
 * ParseRounded rounds the written decimal half to even, and RoundHalfEven rounds a double.
 * FormatNumber and FormatSingle write a short general form with a chosen decimal mark.
 * DecimalSeparatorFor, ApplyCommaMark and GetDecSep choose and apply the separator, and the last
 * test sets the process locale with ScopedLcAll.
 */
#include "number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <optional>

#include "decimal_separator.h"
#include "test_support.h"

namespace ballplate {
namespace {

// Point and comma are both accepted whatever the locale, and blanks around the number are allowed.
// Grouping blanks, mixed or repeated marks, trailing text, nan, inf and an overflow such as 1e400
// give nullopt, while an underflow like 1e-400 reads as 0.
TEST(ParseNumber, ReadsTheSameUnderEveryLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.25", 0.25},       {"0,25", 0.25},     {"  12.5 ", 12.5},  {"\t-3", -3},
      {"+7", 7},            {"-0.5e2", -50},    {"1,5E-3", 0.0015}, {"2e+3", 2000},
      {".5", 0.5},          {"5.", 5},          {"007", 7},         {"-0", 0},
      {"1e-400", 0},        {"100.00012345678", 100.00012345678},
      {"", std::nullopt},   {"   ", std::nullopt}, {"abc", std::nullopt},
      {"1.2.3", std::nullopt}, {"1.2,3", std::nullopt}, {"1 000", std::nullopt},
      {"0.0x2", std::nullopt}, {"1e", std::nullopt},  {"e5", std::nullopt},
      {"-", std::nullopt},  {".", std::nullopt},  {"1e400", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"12;", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumber(c.text), c.value);
  }
}

// Rounding works on the decimal digits as written, not on the nearest double: "0.123455" is an
// exact tie at five places and goes to the even 0.12346, "0.123445" goes to 0.12344, and the extra
// digit in "0.1234451" breaks the tie upward.
TEST(ParseRounded, RoundsTheWrittenDecimalHalfToEven) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0.123455", 0.12346},  {"0.123445", 0.12344},   {"0.1234451", 0.12345},
      {"0,123465", 0.12346},  {"-0.123455", -0.12346}, {"2.5e-5", 0.00002},
      {"3.5e-5", 0.00004},    {"0.000004", 0},         {"0.0000051", 0.00001},
      {"9.999995", 10},       {"12.5", 12.5},          {"150.25", 150.25},
      {"1.23456565e2", 123.45656}, {"100.00012345678", 100.00012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRounded(c.text, 5), c.value);
  }
  EXPECT_EQ(ParseRounded("x", 5), std::nullopt);
}

// Unlike ParseRounded, ties are judged on the stored double, so a decimal text can round
// differently here than when parsed; -2.675 is stored a little closer to zero and so gives -2.67.
TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
  EXPECT_EQ(RoundHalfEven(1.125, 2), 1.12);  // exact half in binary
  EXPECT_EQ(RoundHalfEven(0.875, 2), 0.88);
  EXPECT_EQ(RoundHalfEven(13.25, 1), 13.2);
  EXPECT_EQ(RoundHalfEven(13.35, 1), 13.3);  // 13.35 is a little below the half
  EXPECT_EQ(RoundHalfEven(2, 2), 2);
  EXPECT_EQ(RoundHalfEven(-2.675, 2), -2.67);
}

// digits is the count of significant digits, and longer values are rounded, as 1/3 to fifteen
// threes. A decimal exponent reaching digits (1e15 at 15, 12345678 at 7) or below -5 (0.0000015)
// switches to an E form with a signed two-digit exponent. Negative zero prints as 0.
TEST(FormatNumber, WritesTheShortGeneralForm) {
  struct Case {
    double value;
    char mark;
    int digits;
    const char* text;
  } cases[] = {
      {13.3, '.', 15, "13.3"},
      {13.3, ',', 15, "13,3"},
      {13.0, '.', 15, "13"},
      {0, '.', 15, "0"},
      {-0.0, '.', 15, "0"},
      {-2.5, ',', 15, "-2,5"},
      {0.6000000000000001, '.', 15, "0.6"},
      {1.0 / 3.0, '.', 15, "0.333333333333333"},
      {123456789012345.0, '.', 15, "123456789012345"},
      {1e15, '.', 15, "1E+15"},
      {0.0001, '.', 15, "0.0001"},
      {0.00001, '.', 15, "0.00001"},
      {0.0000015, ',', 15, "1,5E-06"},
      {-0.1234567891, '.', 7, "-0.1234568"},
      {2.5, '.', 7, "2.5"},
      {1234567.8, '.', 7, "1234568"},
      {12345678, '.', 7, "1.234568E+07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatNumber(c.value, c.mark, c.digits), c.text);
  }
  // A float is written with fewer significant digits than a double, so 0.1f gives 0.1 and not the
  // longer digits of its widened value.
  EXPECT_EQ(FormatSingle(0.1f, '.'), "0.1");
  EXPECT_EQ(FormatSingle(static_cast<float>(1000 * (100.0025 - 100.0)), ','), "2,5");
}

// Only the first character of the locale's separator text matters: a leading comma gives ',' with
// CommaMark "ITA". Anything else, empty included, gives '.' and an empty CommaMark.
TEST(DecimalSeparator, OnlyALeadingCommaMakesACommaLocale) {
  struct Case {
    const char* locale_separator;
    char DecSep;
    const char* CommaMark;
  } cases[] = {{",", ',', "ITA"}, {",.", ',', "ITA"}, {".", '.', ""}, {"", '.', ""},
               {"'", '.', ""},    {".,", '.', ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale_separator);
    DecimalSeparator separator = DecimalSeparatorFor(c.locale_separator);
    EXPECT_EQ(separator.DecSep, c.DecSep);
    EXPECT_EQ(separator.CommaMark, c.CommaMark);
  }
  // With a comma separator every point is replaced; with a point separator the text is left
  // unchanged.
  EXPECT_EQ(ApplyCommaMark("1.5.2", DecimalSeparatorFor(",")), "1,5,2");
  EXPECT_EQ(ApplyCommaMark("1.5", DecimalSeparatorFor(".")), "1.5");
}

}  // namespace
}  // namespace ballplate

namespace ballplate {
namespace {

using testing::ScopedLcAll;

// GetDecSep follows the locale set just before each call, so each block sees its own locale; the
// German checks are skipped where that locale is missing.
TEST(GetDecSep, FollowsTheProcessLocale) {
  {
    ScopedLcAll locale("C");
    EXPECT_EQ(GetDecSep().DecSep, '.');
  }
  {
    ScopedLcAll locale("xx_YY.NOSUCH");  // cannot be loaded: a point locale
    EXPECT_EQ(GetDecSep().CommaMark, "");
  }
  if (!testing::GermanLocaleInstalled()) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test.sh makes it)";
  }
  ScopedLcAll locale("de_DE.UTF-8");
  EXPECT_EQ(GetDecSep().DecSep, ',');
  EXPECT_EQ(GetDecSep().CommaMark, "ITA");
}

}  // namespace
}  // namespace ballplate
