/*
 * Tests ParseVarFile, which takes a file name, the file's text and a decimal separator and returns
 * a VarFile whose fields keep the raw texts of fixed line numbers. VarText builds a file from
 * line-number/text pairs. The tests check which lines are read, that the comma mark reaches only
 * the number lines, the exact keywords that set ChainMode, the 21-line minimum, and the wording of
 * the thrown causes. The number accessors on VarFile convert on demand, and a failure names the
 * file, line and field.
 */
#include "var_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eval_error.h"
#include "test_support.h"

namespace ballplate {
namespace {

using testing::CauseOf;
using testing::VarText;

// Both come from DecimalSeparatorFor: a leading comma gives the comma separator and a point gives
// the point one.
const DecimalSeparator kPoint = DecimalSeparatorFor(".");
const DecimalSeparator kComma = DecimalSeparatorFor(",");

// Builds count lines L1 to Lcount, each followed by ending; Lines(2) gives "L1\r\nL2\r\n", and
// Lines(20) + "L21" gives a 21st line with no end.
std::string Lines(int count, const char* ending = "\r\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + ending;
  return text;
}

TEST(ParseVarFile, ReadsTheUsedLines) {
  VarFile var = ParseVarFile(
      "VAR.txt",
      VarText({{2, "4"}, {13, "1.5"}, {14, "400"}, {16, "PLATTE1 "}, {20, "KO"}, {21, "0.875"}}),
      kPoint);
  EXPECT_EQ(var.CountN, "4");
  EXPECT_EQ(var.MpeA, "1.5");
  EXPECT_EQ(var.MpeK, "400");
  EXPECT_EQ(var.NomFileName, "PLATTE1 ");  // trailing blank kept
  EXPECT_TRUE(var.ChainMode);
  EXPECT_EQ(var.MonFactor, "0.875");
}

TEST(ParseVarFile, CommaLocaleReplacesPointsInNumberLinesOnly) {
  VarFile var = ParseVarFile(
      "VAR.txt", VarText({{2, "1.0"}, {13, "1.5"}, {14, "4.5"}, {16, "A.B"}, {21, "0.875"}}),
      kComma);
  EXPECT_EQ(var.CountN, "1.0");
  EXPECT_EQ(var.MpeA, "1,5");
  EXPECT_EQ(var.MpeK, "4,5");
  EXPECT_EQ(var.NomFileName, "A.B");
  EXPECT_EQ(var.MonFactor, "0,875");
}

// Only "KO" and "PA" set ChainMode; another letter case, blanks around the word, extra letters or
// an empty line leave it false.
TEST(ParseVarFile, ModeKeywordMustMatchExactly) {
  struct Case {
    const char* line;
    bool chain;
  } cases[] = {{"KO", true}, {"PA", true}, {"ko", false}, {"KO ", false},
               {" PA", false}, {"KOX", false}, {"", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseVarFile("VAR.txt", VarText({{20, c.line}}), kPoint).ChainMode, c.chain);
  }
}

// The text must reach a 21st line, and text after it is not checked; CR alone or CR LF end a line
// but LF alone does not, so 25 LF-ended lines count as one.
TEST(ParseVarFile, NeedsTwentyOneLines) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"21 lines", Lines(21), true},
      {"21 lines, no final line end", Lines(20) + "L21", true},
      {"lines after 21", Lines(30) + "garbage without end", true},
      {"21 lines ended by CR alone", Lines(21, "\r"), true},
      {"20 lines", Lines(20), false},
      {"LF only", Lines(25, "\n"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_NO_THROW(ParseVarFile("VAR.txt", c.text, kPoint));
    } else {
      EXPECT_THROW(ParseVarFile("VAR.txt", c.text, kPoint), EvalError);
    }
  }
}

TEST(ParseVarFile, CausesNameTheFileAndTheShortfall) {
  auto cause = [](const std::string& text) {
    return CauseOf([&] { ParseVarFile("VAR.txt", text, kPoint); });
  };
  EXPECT_EQ(cause(""), "VAR.txt: is empty; 21 lines are needed");
  EXPECT_EQ(cause(Lines(20)), "VAR.txt: ends after line 20; 21 lines are needed");
  EXPECT_EQ(cause(Lines(25, "\n")),
            "VAR.txt: ends after line 1; 21 lines are needed (its lines end with LF alone; a line ends with CR LF)");
}

// The number lines are converted where they are used; a text that is not a
// number names its line and what the line holds.
TEST(VarFile, NumberValuesNameTheirLine) {
  VarFile var = ParseVarFile("VAR.txt", VarText({{13, "1.5"}, {14, "x"}, {21, ""}}), kComma);
  // MpeA holds the comma form, yet it converts to 1.5, so the conversion accepts the comma.
  EXPECT_EQ(var.MpeAValue(), 1.5);  // stored as "1,5"
  EXPECT_EQ(var.MpeAIfNumber(), 1.5);
  EXPECT_EQ(var.MpeKIfNumber(), std::nullopt);
  EXPECT_EQ(var.MonFactorIfNumber(), std::nullopt);
  EXPECT_EQ(CauseOf([&] { var.MpeKValue(); }), "VAR.txt:14: MpeK \"x\" is not a number");
  EXPECT_EQ(CauseOf([&] { var.MonFactorValue(); }), "VAR.txt:21: MonFactor \"\" is not a number");
}

}  // namespace
}  // namespace ballplate
