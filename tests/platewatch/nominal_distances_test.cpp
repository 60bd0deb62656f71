#include "nominal_distances.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ballplate::platewatch {
namespace {

using testing::CauseOf;
using testing::Crlf;

// Lines "1.5", "2.5", ... and their values.
std::string NumberedLines(int count) {
  std::string text;
  // Each line ends in CRLF, as in the files being parsed.
  for (int k = 1; k <= count; ++k) text += std::to_string(k) + ".5\r\n";
  return text;
}
std::vector<double> NumberedValues(int count) {
  std::vector<double> values;
  for (int k = 1; k <= count; ++k) values.push_back(k + 0.5);
  return values;
}

TEST(NominalDistances, PairModeKeepsTheTextsOfTheFirstPairs) {
  // Four spheres take the six lines of their pairs, kept even when empty or not a number, and the
  // seventh line is ignored. CountN 0 gives RowCount -1. Blanks around CountN are accepted.
  struct Case {
    const char* name;
    std::string count_n;
    std::string file;
    std::vector<std::string_view> texts;
    long row_count;
  } cases[] = {
      {"four spheres, a seventh line ignored", "4",
       Crlf({"100.1", "200.2", "300.3", "100.12345678901", "", "x", "ignored"}),
       {"100.1", "200.2", "300.3", "100.12345678901", "", "x"}, 3},
      {"one sphere, empty file", "1", "", {}, 0},
      {"no spheres", "0", "", {}, -1},
      {"comma decimal and blanks kept as written", " 3 ", Crlf({"1,5", " 2.5 ", "3"}),
       {"1,5", " 2.5 ", "3"}, 2},
      {"last line without its line end", "2", "7.25", {"7.25"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NominalDistances nominal = ParseNominalDistances("NOM.txt", c.file, c.count_n, false);
    EXPECT_FALSE(nominal.sequence.ChainMode);
    EXPECT_EQ(nominal.sequence.RowCount, c.row_count);
    EXPECT_EQ(nominal.texts, c.texts);
    EXPECT_TRUE(nominal.chain.empty());
  }
}

TEST(NominalDistances, TextsStayValidWhenTheResultIsMoved) {
  // The kept texts are views into text that the result itself owns, so they must survive a move
  // and a copy. The trailing CR is not part of the text.
  NominalDistances nominal = ParseNominalDistances("NOM.txt", "1\r", "2", false);
  NominalDistances moved = std::move(nominal);
  NominalDistances copied = moved;
  EXPECT_EQ(copied.texts, std::vector<std::string_view>{"1"});
}

TEST(NominalDistances, ChainModeRepeatsTheChain) {
  // RowCount is the chain's lines times CountN, so CountN 0 gives 0. Rounding is to five decimals:
  // 1.000005 becomes 1.0 and 1.000015 becomes 1.00002. A chain of 999 lines is the most accepted.
  struct Case {
    const char* name;
    std::string count_n;
    std::string file;
    std::vector<double> chain;
    long row_count;
  } cases[] = {
      {"two repetitions of three steps", "2", Crlf({"133.33342", "133.3", "377.1"}),
       {133.33342, 133.3, 377.1}, 6},
      {"one repetition", "1", Crlf({"10", "20"}), {10, 20}, 2},
      {"rounded to five decimals, a half to even", "1",
       Crlf({"1.000005", "1.000015", "2.1234567"}), {1.0, 1.00002, 2.12346}, 3},
      {"no repetitions", "0", Crlf({"10"}), {10}, 0},
      {"empty file", "5", "", {}, 0},
      {"999 steps", "1", NumberedLines(999), NumberedValues(999), 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NominalDistances nominal = ParseNominalDistances("NOM.txt", c.file, c.count_n, true);
    EXPECT_TRUE(nominal.sequence.ChainMode);
    EXPECT_EQ(nominal.sequence.RowCount, c.row_count);
    EXPECT_EQ(nominal.chain, c.chain);
    EXPECT_TRUE(nominal.texts.empty());
  }
}

TEST(NominalDistances, Failures) {
  // Pair mode allows at most 1000 spheres. A chain allows at most 999 lines, both as read and
  // after repetition (3 × 400 = 1200 fails). Unlike pair mode, an empty chain line fails because
  // chain lines are converted at once.
  struct Case {
    const char* name;
    bool chain_mode;
    std::string count_n;
    std::string file;
    std::string cause;
  } cases[] = {
      {"too few lines", false, "4", Crlf({"1", "2", "3", "4", "5"}),
       "NOM.txt: has 5 lines; 4 spheres need 6 lines"},
      {"more than 1000 spheres", false, "1001", "",
       "VAR.txt:2: CountN 1001 is above 1000, the most spheres in pair mode"},
      {"CountN not a number", false, "vier", "", "VAR.txt:2: CountN \"vier\" is not a number"},
      {"CountN not whole", true, "2.5", "", "VAR.txt:2: CountN \"2.5\" is not a whole number"},
      {"CountN negative", false, "-2", "", "VAR.txt:2: CountN \"-2\" is negative"},
      {"chain line not a number", true, "1", Crlf({"10", "1O.5"}),
       "NOM.txt:2: \"1O.5\" is not a number"},
      {"chain with an empty last line", true, "1", Crlf({"10", "20", ""}),
       "NOM.txt:3: \"\" is not a number"},
      {"chain of 1000 lines", true, "1", NumberedLines(1000),
       "NOM.txt: has more than 999 lines, the most steps of a chain"},
      {"repetitions beyond 999 steps", true, "3", NumberedLines(400),
       "NOM.txt: CountN 3 repetitions of 400 lines make 1200 steps; at most 999 are allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseOf([&] { ParseNominalDistances("NOM.txt", c.file, c.count_n, c.chain_mode); }),
              c.cause);
  }
}

}  // namespace
}  // namespace ballplate::platewatch
