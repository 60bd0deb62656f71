/*
 * Checks ParseMeasuredDistances, which skips two header lines and then reads one comma-separated
 * line per pair of the given sequence. Field 3 of each line becomes MeasDist, rounded to five
 * decimals, and DistMax holds the largest value starting from -1. Failures cite the file and line.
 * Fields 1, 2 and 4 are never part of the distance, but they can raise warnings.
 */
#include "measured_distances.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ballplate::platewatch {
namespace {

using testing::CauseOf;
using testing::Crlf;

TEST(MeasuredDistances, ReadsFieldThreeAlongTheSequence) {
  // Lines after the sequence's pairs are ignored, and with PairModeSequence(1) no pair lines are
  // read at all. Because DistMax starts at -1, it stays there when no distance exceeds it, and a
  // repeated maximum leaves it unchanged.
  struct Case {
    const char* name;
    PairSequence sequence;
    std::string file;
    std::vector<double> dist;
    double dist_max;
  } cases[] = {
      {"pair mode, three spheres, a sixth line ignored", PairModeSequence(3),
       Crlf({"MESSDATA", "I,J,DIST", "1,2,100.5", "1,3,200.25", "2,3,150.125", "junk"}),
       {100.5, 200.25, 150.125}, 200.25},
      {"chain mode, six steps", ChainModeSequence(6),
       Crlf({"", "", "1,2,1", "2,3,2", "3,4,3", "4,5,6", "5,6,5", "6,7,4"}),
       {1, 2, 3, 6, 5, 4}, 6},
      {"no pairs: two empty header lines", PairModeSequence(1), Crlf({"", ""}), {}, -1},
      {"fields 1 and 2 and a fourth field are not read", PairModeSequence(2),
       Crlf({"h", "h", "a,b,150.25,x,y"}), {150.25}, 150.25},
      {"blanks around field 3", PairModeSequence(2), Crlf({"h", "h", "1,2, 150.5 "}), {150.5}, 150.5},
      {"rounded to five decimals", PairModeSequence(2), Crlf({"h", "h", "1,2,1.000015"}),
       {1.00002}, 1.00002},
      {"negative distances; DistMax stays -1 at or below it", PairModeSequence(3),
       Crlf({"h", "h", "1,2,-1", "1,3,-5.5", "2,3,-2"}), {-1, -5.5, -2}, -1},
      {"the largest comes first", PairModeSequence(3),
       Crlf({"h", "h", "1,2,300", "1,3,100", "2,3,300"}), {300, 100, 300}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredDistances measured = ParseMeasuredDistances("MESSDATA.txt", c.file, c.sequence);
    EXPECT_EQ(measured.MeasDist, c.dist);
    EXPECT_EQ(measured.DistMax, c.dist_max);
  }
}

TEST(MeasuredDistances, Failures) {
  // The line count needed is 2 header lines plus Size() pair lines, so one sphere still needs both
  // headers. An empty line counts as 0 fields, not 1. Field 3 must convert whole, so "0.0x2"
  // fails, and so does an empty field.
  struct Case {
    const char* name;
    PairSequence sequence;
    std::string file;
    std::string cause;
  } cases[] = {
      {"one header line", PairModeSequence(1), Crlf({"MESSDATA"}),
       "MESSDATA.txt: ends after 1 line; 2 header lines and 0 lines of pairs are needed"},
      {"too few pair lines", PairModeSequence(3), Crlf({"h", "h", "1,2,1", "1,3,2"}),
       "MESSDATA.txt: ends after 4 lines; 2 header lines and 3 lines of pairs are needed"},
      {"two fields", PairModeSequence(2), Crlf({"h", "h", "1,2"}),
       "MESSDATA.txt:3: has 2 fields; field 3 is the distance"},
      {"an empty pair line", ChainModeSequence(2), Crlf({"h", "h", "1,2,5", ""}),
       "MESSDATA.txt:4: has 0 fields; field 3 is the distance"},
      {"field 3 not a number", PairModeSequence(2), Crlf({"h", "h", "1,2,0.0x2"}),
       "MESSDATA.txt:3: field 3: \"0.0x2\" is not a number"},
      {"field 3 empty", PairModeSequence(2), Crlf({"h", "h", "1,2,,7"}),
       "MESSDATA.txt:3: field 3: \"\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cause names the file, then the line counted from 1 with the headers included.
    EXPECT_EQ(CauseOf([&] { ParseMeasuredDistances("MESSDATA.txt", c.file, c.sequence); }),
              c.cause);
  }
}

TEST(MeasuredDistances, WarningsFromTheFieldsBesideTheDistance) {
  // Every case reads the distances 10, 20 and 30, so warnings never change MeasDist. Fields 1 and
  // 2 are compared with the sequence's pair only when both are whole numbers, so "a", an empty
  // field and "1.0" are skipped. Each warning code appears once, citing its first line and the
  // number of such lines. A numeric field 4, as in "20,5", signals a split decimal.
  struct Case {
    const char* name;
    std::vector<std::string> pair_lines;  // the pairs of three spheres
    std::vector<std::string> warnings;    // "code line: message"
  } cases[] = {
      {"the sequence's pairs, blanks around the numbers, a fourth field of text",
       {"1,2,10", " 1 , 3 ,20,x", "2,3,30,"}, {}},
      {"sphere numbers that are not numbers are not compared",
       {"a,2,10", "1,,20", "1.0,3,30"}, {}},
      {"two lines name other pairs; the first is named",
       {"1,2,10", "2,3,20", "1,3,30"},
       {"pair-mismatch 4: names 2 TO 3 where the pair sequence has 1 TO 3 (2 such lines in all): "
        "CountN of VAR.txt or the order of the file does not match the data"}},
      {"field 4 is a number: a decimal comma split the distance",
       {"1,2,10", "1,3,20,5,x", "2,3,30,25"},
       {"split-decimal 4: field 4 is a number: a decimal comma may have split the distance "
        "\"20,5\", of which only the part before the comma is read (2 such lines in all)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"h", "h"};
    lines.insert(lines.end(), c.pair_lines.begin(), c.pair_lines.end());
    MeasuredDistances measured =
        ParseMeasuredDistances("MESSDATA.txt", Crlf(lines), PairModeSequence(3));
    EXPECT_EQ(measured.MeasDist, (std::vector<double>{10, 20, 30}));
    std::vector<std::string> seen;
    for (const Warning& w : measured.warnings) {
      EXPECT_EQ(w.file, "MESSDATA.txt");
      // Each warning is flattened as "code line: message" so a case can list what it expects.
      seen.push_back(w.code + " " + std::to_string(w.line) + ": " + w.message);
    }
    EXPECT_EQ(seen, c.warnings);
  }
}

}  // namespace
}  // namespace ballplate::platewatch
