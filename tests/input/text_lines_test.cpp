#include "text_lines.h"

#include <gtest/gtest.h>

namespace ballplate {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, EndsLinesAtCrOrCrLfOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"one line, no end", "a", {"a"}},
      {"one line end adds no line", "a\r\n", {"a"}},
      {"a second end is an empty line", "a\r\n\r\n", {"a", ""}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"LF alone stays in the line", "a\nb\n", {"a\nb\n"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"blanks kept", " a \r\n", {" a "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitLines(c.text), c.lines);
  }
}

TEST(SplitFields, SplitsAtEverySeparator) {
  EXPECT_EQ(SplitFields("", ';'), Lines{});
  EXPECT_EQ(SplitFields("a", ';'), Lines{"a"});
  EXPECT_EQ(SplitFields("a;", ';'), (Lines{"a", ""}));
  EXPECT_EQ(SplitFields("10.0;20.0;;0.002", ';'), (Lines{"10.0", "20.0", "", "0.002"}));
  EXPECT_EQ(SplitFields("1,2,150.25", ','), (Lines{"1", "2", "150.25"}));
}

TEST(Cp1252ToUtf8, ConvertsTheCodePage) {
  EXPECT_EQ(Cp1252ToUtf8("PLATTE"), "PLATTE");
  EXPECT_EQ(Cp1252ToUtf8("\xDC" "B"), "\xC3\x9C" "B");  // Ü
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");      // euro sign
  EXPECT_EQ(Cp1252ToUtf8("\xB5m"), "\xC2\xB5m");        // micro sign
}

}  // namespace
}  // namespace ballplate
