#include "text_lines.h"

#include <gtest/gtest.h>

#include <utility>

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

using Numbered = std::vector<std::pair<long, std::string_view>>;

TEST(ForEachLine, VisitsEveryLineWithItsNumber) {
  Numbered seen;
  ForEachLine("a\rb\r\n\r\nc\nd\r\n", [&](long number, std::string_view line) {
    seen.emplace_back(number, line);
  });
  EXPECT_EQ(seen, (Numbered{{1, "a"}, {2, "b"}, {3, ""}, {4, "c\nd"}}));
}

TEST(ForEachLine, StopsAfterTheLastLineAndCountsOneFurther) {
  struct Case {
    const char* name;
    std::string_view text;
    long last;
    Lines visited;
    long count;
  } cases[] = {
      {"empty", "", 3, {}, 0},
      {"ends early", "a\r\nb\r\n", 3, {"a", "b"}, 2},
      {"ends at the last line", "a\r\nb\r\nc", 3, {"a", "b", "c"}, 3},
      {"a line end after the last adds no line", "a\r\nb\r\nc\r\n", 3, {"a", "b", "c"}, 3},
      {"an empty line after the last", "a\r\nb\r\nc\r\n\r\n", 3, {"a", "b", "c"}, 4},
      {"more lines are not counted", "a\rb\rc\rd\re\r", 3, {"a", "b", "c"}, 4},
      {"none wanted, none there", "", 0, {}, 0},
      {"none wanted, one there", "a", 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines visited;
    long expected_number = 1;
    const long count = ForEachLine(c.text, c.last, [&](long number, std::string_view line) {
      EXPECT_EQ(number, expected_number++);
      visited.push_back(line);
    });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(count, c.count);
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

// Valid UTF-8 passes unchanged (also the edges of RFC 3629); anything else is
// read as Windows-1252 as a whole, so that no byte is lost or doubled.
TEST(TextAsUtf8, KeepsUtf8AndReadsAnythingElseAsWindows1252) {
  const struct {
    std::string_view text, utf8;
  } cases[] = {
      {"", ""},
      {"CMM 7", "CMM 7"},
      {"Me\xC3\x9F" "raum", "Me\xC3\x9F" "raum"},         // UTF-8 already
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
      {"Me\xDF" "raum", "Me\xC3\x9F" "raum"},                 // Latin-1 sharp s
      {"Pr\xFC" "fung", "Pr\xC3\xBC" "fung"},
      {"\xFF\xE4", "\xC3\xBF\xC3\xA4"},
      {"\x80", "\xE2\x82\xAC"},                              // euro sign
      // Mixed: one invalid byte makes the whole text Windows-1252.
      {"\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},
      {"\xC3", "\xC3\x83"},                                // cut short
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                    // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},   // surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TextAsUtf8(c.text), c.utf8);
    EXPECT_TRUE(IsUtf8(TextAsUtf8(c.text)));
  }
}

TEST(EncodingWarning, NamesTheFirstUtf8SequenceAndTheByteOrderMarkByName) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string advice = "a UTF-8 byte-order mark: save the file without it";
  const std::string letters =
      "holds UTF-8 text; the file is read as Windows-1252, so letters beyond ASCII come out as "
      "two or three others";
  const struct {
    const char* name;
    std::string text;
    long line;  // 0 for no warning
    std::string message;
  } cases[] = {
      {"ASCII", "1.5\r\n2.5\r\n", 0, ""},
      {"Windows-1252", "Pr\xFC" "fung\r\n", 0, ""},
      {"mark at the start", bom + "1.5\r\n", 1, "starts with " + advice},
      {"mark at the start of line 3", "1\r\n2\r\n" + bom + "3\r\n", 3, "holds " + advice},
      {"mark within a line", "1\r\n2" + bom + "\r\n", 2, "holds " + advice},
      {"a letter first, a mark later", "\xC3\xA4\r\n" + bom, 1, letters},
      {"a mark first, a letter later", bom + "\r\n\xC3\xA4", 1, "starts with " + advice},
      {"mark after 8 bytes of ASCII", "12345678" + bom, 1, "holds " + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Warning> warning = EncodingWarning("NOM.txt", c.text);
    ASSERT_EQ(warning.has_value(), c.line > 0);
    if (!warning) continue;
    EXPECT_EQ(warning->code, "utf8");
    EXPECT_EQ(warning->line, c.line);
    EXPECT_EQ(warning->message, c.message);
  }
}

}  // namespace
}  // namespace ballplate
