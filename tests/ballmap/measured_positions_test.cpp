/*
 * Checks how the measured-positions text is parsed into per-sphere X, Y and form arrays, and how
 * ReadMeasData reads that file from an evaluation folder. Each test runs a table of cases inside
 * SCOPED_TRACE, so a failing case is named in the output. Parse errors are checked by the exact
 * cause text, which gives the file name, the 1-based line, the field and the offending text. The
 * last test shows that the step's message is already in ErrText when the read fails.
 */
#include "measured_positions.h"

#include <gtest/gtest.h>

#include "ballmap_fixtures.h"
#include "ballmap_steps.h"
#include "eval_error.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::CauseOf;
using testing::Crlf;
using testing::TempDir;

const DecimalSeparator kPoint = DecimalSeparatorFor(".");
const DecimalSeparator kComma = DecimalSeparatorFor(",");

// Line k reads "k.5;-k;0;0.00d", where d is k % 10. For k = 12 that is "12.5;-12;0;0.002", which
// gives X 12.5, Y -12 and form 0.002. For k = 10 the form is 0.
std::vector<std::string> Lines(int count) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k) {
    lines.push_back(std::to_string(k) + ".5;" + std::to_string(-k) + ";0;0.00" + std::to_string(k % 10));
  }
  return lines;
}

TEST(ParseMeasuredPositions, FillsTheSpheresItsLinesGive) {
  struct Case {
    const char* name;
    std::string text;
    int spheres_read;
  } cases[] = {
      {"25 lines", Crlf(Lines(25)), 25},
      {"25 lines, the last without line end", Crlf(Lines(25)).substr(0, Crlf(Lines(25)).size() - 2), 25},
      {"3 lines", Crlf(Lines(3)), 3},
      {"empty file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredPositions measured = ParseMeasuredPositions("MEAS_POS.txt", c.text, kPoint);
    // Only indexes 1 to kSphereCount are checked. Any sphere after the ones the text gives must
    // stay 0.
    for (int k = 1; k <= kSphereCount; ++k) {
      SCOPED_TRACE(k);
      const auto i = static_cast<size_t>(k);
      bool read = k <= c.spheres_read;
      EXPECT_EQ(measured.MeasX[i], read ? k + 0.5 : 0);
      EXPECT_EQ(measured.MeasY[i], read ? -k : 0);
      EXPECT_EQ(measured.MeasForm[i], read ? (k % 10) / 1000.0 : 0);
    }
  }
}

// Field 3 is skipped whether it is empty, text or a number, and fields after the fourth are
// ignored. Values come out rounded to 5 decimals: 0.123455 becomes 0.12346 and 0.0000151 becomes
// 0.00002. Under the comma separator, both a point and a comma are read as the decimal mark.
TEST(ParseMeasuredPositions, ReadsFieldsOneTwoAndFour) {
  struct Case {
    const char* line;
    DecimalSeparator separator;
    double x, y, form;
  } cases[] = {
      {"10.0;20.0;;0.002", kPoint, 10, 20, 0.002},
      {"10.0;20.0;Text;0.002;x;y", kPoint, 10, 20, 0.002},
      {"0.123455;-0.000005;0;0.0000151", kPoint, 0.12346, 0, 0.00002},
      {"10.5;20.25;0;0.002", kComma, 10.5, 20.25, 0.002},
      {"10,5;20,25;0;0,002", kComma, 10.5, 20.25, 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MeasuredPositions measured = ParseMeasuredPositions("MEAS_POS.txt", Crlf({c.line}), c.separator);
    EXPECT_EQ(measured.MeasX[1], c.x);
    EXPECT_EQ(measured.MeasY[1], c.y);
    EXPECT_EQ(measured.MeasForm[1], c.form);
  }
}

TEST(ParseMeasuredPositions, FailuresNameLineFieldAndText) {
  auto with_line = [](size_t index, const std::string& line) {
    std::vector<std::string> lines = Lines(25);
    lines[index] = line;
    return Crlf(lines);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* cause;
  } cases[] = {
      {"a second CR LF at the end", Crlf(Lines(25)) + "\r\n",
       "MEAS_POS.txt:26: an empty line after the last sphere (the file ends with two line ends)"},
      {"a byte-order mark before the first X", "\xEF\xBB\xBF" + Crlf(Lines(25)),
       "MEAS_POS.txt:1: field 1: \"1.5\" starts with a UTF-8 byte-order mark: save the file "
       "without it"},
      {"a 26th line", Crlf(Lines(26)),
       "MEAS_POS.txt:26: one line too many: the file ends with sphere 25 on line 25"},
      {"three fields", with_line(1, "10.0;20.0;5.0"),
       "MEAS_POS.txt:2: 3 fields; a line needs at least 4 (X;Y;;FORM)"},
      {"empty line", with_line(4, ""), "MEAS_POS.txt:5: 0 fields; a line needs at least 4 (X;Y;;FORM)"},
      {"form not a number", with_line(6, "1;2;3;0.0x2"),
       "MEAS_POS.txt:7: field 4: \"0.0x2\" is not a number"},
      {"empty X", with_line(0, ";2;3;0.001"), "MEAS_POS.txt:1: field 1: \"\" is not a number"},
      {"Y not a number", with_line(24, "1;y;3;0.001"), "MEAS_POS.txt:25: field 2: \"y\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseOf([&] { ParseMeasuredPositions("MEAS_POS.txt", c.text, kPoint); }), c.cause);
  }
}

// With no file in the folder the read throws, yet ErrText still holds the step's message. The
// message is therefore stored before the file is opened.
TEST(ReadMeasData, StoresItsMessageAndReadsTheFolder) {
  TempDir dir;
  ErrText err_text;
  EvalFolder folder(dir.Path());
  EXPECT_THROW(ReadMeasData(err_text, folder, kPoint), EvalError);
  EXPECT_EQ(err_text.Text(), "FEHLER MIT DER MEAS_POS.TXT");

  dir.Write("meas_pos.TXT", Crlf(Lines(2)));  // found whatever the case
  MeasuredPositions measured = ReadMeasData(err_text, folder, kPoint);
  EXPECT_EQ(measured.MeasX[2], 2.5);
}

}  // namespace
}  // namespace ballplate::ballmap
