// The CSV writer: RFC 4180 fields, CR LF rows, numbers as their shortest text
// with "." in every locale.
#include "csv_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace ballplate {
namespace {

// A field is quoted only if it holds a comma, a quote, CR or LF, and quotes inside are doubled.
// Blanks, semicolons, tabs, NUL and non-ASCII bytes pass unchanged, valid UTF-8 or not.
TEST(CsvField, QuotesOnlyWhatRfc4180Asks) {
  struct Case {
    std::string text, field;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"1.5", "1.5"},
      {"a,b", "\"a,b\""},
      {",", "\",\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"line\r\nbreak", "\"line\r\nbreak\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"lf\nonly", "\"lf\nonly\""},
      {"Prüfplatte", "Prüfplatte"},                          // UTF-8 letters stay as they are
      {"Größe, \"Ä\"", "\"Größe, \"\"Ä\"\"\""},              // with a comma and quotes
      {"Gr\xF6\xDF" "e", "Gr\xF6\xDF" "e"},                  // bytes are not looked at
      {" leading and trailing ", " leading and trailing "},  // blanks are kept, unquoted
      {"semi;colon\ttab", "semi;colon\ttab"},
      {"'single'", "'single'"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

// Collects every piece the writer hands to the sink into one string; Finish is called so the rest
// of the output reaches out before it is returned.
std::string Written(const std::function<void(CsvWriter&)>& write) {
  std::string out;
  ByteSink sink = [&](std::string_view piece) { out.append(piece); };
  CsvWriter csv(sink);
  write(csv);
  csv.Finish();
  return out;
}

// A comma goes between the fields of a row and EndRow writes CR LF. Empty gives an empty field,
// Bool writes true or false, and a row of one empty field is a bare CR LF.
TEST(CsvWriter, FieldsSeparatedByCommasRowsEndedByCrLf) {
  EXPECT_EQ(Written([](CsvWriter& csv) {
              csv.Text("a");
              csv.Text("b,c");
              csv.EndRow();
              csv.Int(-3);
              csv.Empty();
              csv.Bool(true);
              csv.Bool(false);
              csv.EndRow();
              csv.Empty();
              csv.EndRow();
            }),
            "a,\"b,c\"\r\n-3,,true,false\r\n\r\n");
}

// Double writes the shortest text that reads back to the same double, with exponents signed and
// two digits wide (1e-07). The sign of -0 is kept, and NaN and the infinities become an empty
// field.
TEST(CsvWriter, NumbersAreTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  } doubles[] = {
      {0.0, "0"},
      {400.0, "400"},
      {133.33167, "133.33167"},
      {-0.00283, "-0.00283"},
      {2.5000040500000003, "2.5000040500000003"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
      {-std::numeric_limits<double>::infinity(), ""},
  };
  for (const Case& c : doubles) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Written([&](CsvWriter& csv) { csv.Double(c.value); }), c.text);
  }
  // Single is judged against the float itself, so 0.55f gives 0.55 and 1/3 as a float gives eight
  // digits.
  struct SingleCase {
    float value;
    const char* text;
  } singles[] = {
      {0.55f, "0.55"},  // not 0.550000011920929, the double it converts to
      {-2.62f, "-2.62"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {std::numeric_limits<float>::quiet_NaN(), ""},
  };
  for (const SingleCase& c : singles) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Written([&](CsvWriter& csv) { csv.Single(c.value); }), c.text);
  }
}

TEST(CsvWriter, PointInEveryLocale) {
  if (!testing::GermanLocaleInstalled()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // The name is copied into a std::string because the text setlocale returns may be overwritten by
  // the next setlocale call.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Under the German locale the numbers still use a point, and 1234567 gets no grouping.
  const std::string text = Written([](CsvWriter& csv) {
    csv.Double(1.5);
    csv.Single(0.25f);
    csv.Int(1234567);
    csv.EndRow();
  });
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(text, "1.5,0.25,1234567\r\n");
}

// 20000 small rows are more than the writer hands on at once, so the sink sees several pieces.
// Joined, they must equal the rows in order, with no byte lost or repeated at a piece boundary.
TEST(CsvWriter, ManyRowsReachTheSinkWholeAndInOrder) {
  std::vector<size_t> pieces;
  std::string out;
  ByteSink sink = [&](std::string_view piece) {
    pieces.push_back(piece.size());
    out.append(piece);
  };
  std::string expected;
  {
    CsvWriter csv(sink);
    for (int row = 0; row < 20000; ++row) {
      csv.Int(row);
      csv.Text("x");
      csv.EndRow();
      expected += std::to_string(row) + ",x\r\n";
    }
    csv.Finish();
  }
  EXPECT_EQ(out, expected);
  EXPECT_GT(pieces.size(), 1u);  // handed on in pieces, not held whole
}

}  // namespace
}  // namespace ballplate
