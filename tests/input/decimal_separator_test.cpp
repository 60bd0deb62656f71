#include "decimal_separator.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ballplate {
namespace {

using testing::ScopedLcAll;

TEST(DecimalSeparator, OnlyALeadingCommaMakesACommaLocale) {
  struct Case {
    const char* locale_separator;
    char DecSep;
    bool comma;
  } cases[] = {{",", ',', true}, {",.", ',', true}, {".", '.', false}, {"", '.', false},
               {"'", '.', false}, {".,", '.', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale_separator);
    DecimalSeparator separator = DecimalSeparatorFor(c.locale_separator);
    EXPECT_EQ(separator.DecSep, c.DecSep);
    EXPECT_EQ(separator.IsComma(), c.comma);
  }
  EXPECT_EQ(ApplyCommaMark("1.5.2", DecimalSeparatorFor(",")), "1,5,2");
  EXPECT_EQ(ApplyCommaMark("1.5", DecimalSeparatorFor(".")), "1.5");
}

TEST(GetDecSep, FollowsTheProcessLocale) {
  {
    ScopedLcAll locale("C");
    EXPECT_EQ(GetDecSep().DecSep, '.');
  }
  {
    ScopedLcAll locale("xx_YY.NOSUCH");  // cannot be loaded: a point locale
    EXPECT_FALSE(GetDecSep().IsComma());
  }
  if (!testing::GermanLocaleInstalled()) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test.sh makes it)";
  }
  ScopedLcAll locale("de_DE.UTF-8");
  EXPECT_EQ(GetDecSep().DecSep, ',');
  EXPECT_TRUE(GetDecSep().IsComma());
}

}  // namespace
}  // namespace ballplate
