#include "nominal_spheres.h"

#include <gtest/gtest.h>

#include <optional>

#include "ballmap_fixtures.h"
#include "ballmap_steps.h"
#include "test_support.h"

namespace ballplate::ballmap {
namespace {

using testing::CauseOf;
using testing::Crlf;
using testing::GridSphereLines;
using testing::NominalFileText;
using testing::TempDir;
using testing::VarText;

const DecimalSeparator kPoint = DecimalSeparatorFor(".");
const DecimalSeparator kComma = DecimalSeparatorFor(",");

// Keeps the first count grid sphere lines. Callers pass 11 and 1, both below the full 25.
std::vector<std::string> FirstGridLines(size_t count) {
  std::vector<std::string> lines = GridSphereLines();
  lines.resize(count);
  return lines;
}

// Index 0 is never filled. The grid's X values run from 0 to 400, so the min and max end at 0 and
// 400.
TEST(ParseNominalSpheres, FullFileFillsAllSpheres) {
  NominalSpheres nominal =
      ParseNominalSpheres("NOMINAL.TXT", NominalFileText(GridSphereLines()), kPoint);
  for (int i = 1; i <= kSphereCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nominal.NomX[static_cast<size_t>(i)], testing::GridX(i));
    EXPECT_EQ(nominal.NomY[static_cast<size_t>(i)], testing::GridY(i));
  }
  EXPECT_EQ(nominal.NomX[0], 0);
  EXPECT_EQ(nominal.NomXMin, 0);
  EXPECT_EQ(nominal.NomXMax, 400);
}

// With no sphere line the seeds stay, giving min 100 and max 0. With a single sphere at X 0 the
// min falls to 0, and the max stays 0 because 0 is not above it. The first 11 grid spheres already
// reach X 400.
TEST(ParseNominalSpheres, ShortFilesLeaveTheOtherSpheresAtZero) {
  struct Case {
    const char* name;
    std::string text;
    int spheres_read;
    double min, max;
  } cases[] = {
      {"9 lines: no sphere", NominalFileText({}), 0, 100, 0},
      {"no line at all", "", 0, 100, 0},
      {"20 lines: spheres 1 to 11", NominalFileText(FirstGridLines(11)), 11, 0, 400},
      {"one sphere line", NominalFileText(FirstGridLines(1)), 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NominalSpheres nominal = ParseNominalSpheres("NOMINAL.TXT", c.text, kPoint);
    for (int i = 1; i <= kSphereCount; ++i) {
      bool read = i <= c.spheres_read;
      EXPECT_EQ(nominal.NomX[static_cast<size_t>(i)], read ? testing::GridX(i) : 0) << i;
      EXPECT_EQ(nominal.NomY[static_cast<size_t>(i)], read ? testing::GridY(i) : 0) << i;
    }
    EXPECT_EQ(nominal.NomXMin, c.min);
    EXPECT_EQ(nominal.NomXMax, c.max);
  }
}

// Field 1 is never read as a number. Blanks and tabs around numbers are accepted, and rounding is
// half to even: 0.123455 becomes 0.12346, while 0.123445 becomes 0.12344.
TEST(ParseNominalSpheres, ReadsWhatTheLinesHold) {
  struct Case {
    const char* name;
    std::vector<std::string> header;  // replaces lines 1 to 9 when not empty
    std::string sphere_line;          // line 10
    DecimalSeparator separator;
    double x, y;
  } cases[] = {
      {"plain", {}, "1;12.5;-3", kPoint, 12.5, -3},
      {"field 1 empty", {}, ";12.5;3", kPoint, 12.5, 3},
      {"field 1 any text", {}, "Kugel eins;12.5;3", kPoint, 12.5, 3},
      {"fields after the third ignored", {}, "1;1;2;x;;y", kPoint, 1, 2},
      {"rounded to 5 decimals, half to even", {}, "1;0.123455;0.123445", kPoint, 0.12346, 0.12344},
      {"comma locale reads a point", {}, "1;12.5;0.25", kComma, 12.5, 0.25},
      {"comma locale reads a comma", {}, "1;12,5;0,25", kComma, 12.5, 0.25},
      {"blanks around numbers", {}, "1; 12.5 ;\t3", kPoint, 12.5, 3},
      {"empty lines 2 and 4 to 9, any text in line 3",
       {"A;B", "", "X;kein Wert", "", "", "", "", "", ""}, "1;7;8", kPoint, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.header.empty()
                           ? NominalFileText({c.sphere_line})
                           : Crlf(c.header) + c.sphere_line + "\r\n";
    NominalSpheres nominal = ParseNominalSpheres("NOMINAL.TXT", text, c.separator);
    EXPECT_EQ(nominal.NomX[1], c.x);
    EXPECT_EQ(nominal.NomY[1], c.y);
  }
}

// X only lowers the min below 100 and raises the max above 0. All-positive X above 100 therefore
// keep min 100, and all-negative X keep max 0.
TEST(ParseNominalSpheres, SeedsBoundTheSmallestAndLargestX) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    double min, max;
  } cases[] = {
      {"all X above 100", {"1;200;0", "2;300;0"}, 100, 300},
      {"all X negative", {"1;-20;0", "2;-5;0"}, -20, 0},
      {"Y takes no part", {"1;50;-999", "2;60;999"}, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NominalSpheres nominal = ParseNominalSpheres("N.TXT", NominalFileText(c.lines), kPoint);
    EXPECT_EQ(nominal.NomXMin, c.min);
    EXPECT_EQ(nominal.NomXMax, c.max);
  }
}

TEST(ParseNominalSpheres, FailuresNameLineFieldAndText) {
  auto with_line = [](size_t index, const std::string& line) {
    std::vector<std::string> lines = GridSphereLines();
    lines[index] = line;
    return NominalFileText(lines);
  };
  // Built once and reused by the cases that append to the end of a complete file.
  std::string full = NominalFileText(GridSphereLines());
  struct Case {
    const char* name;
    std::string text;
    const char* cause;
  } cases[] = {
      {"a second CR LF at the end", full + "\r\n",
       "N.TXT:35: an empty line after the last sphere (the file ends with two line ends)"},
      {"two more line ends, CR alone", full + "\r\r",
       "N.TXT:35: 2 empty lines after the last sphere (the file ends with 3 line ends)"},
      {"an empty line, then a text", full + "\r\nEND\r\n",
       "N.TXT:35: one line too many: the file ends with sphere 25 on line 34"},
      {"a 35th line with a sphere", full + "26;500;500\r\n",
       "N.TXT:35: one line too many: the file ends with sphere 25 on line 34"},
      {"line 1 with one field", "KUGELPLATTE\r\n",
       "N.TXT:1: 1 field; this header line needs at least 2"},
      {"line 1 empty", "\r\nA;B\r\n", "N.TXT:1: 0 fields; this header line needs at least 2"},
      {"line 3 with one field", Crlf({"A;B", "", "TEMPERATUR"}),
       "N.TXT:3: 1 field; this header line needs at least 2"},
      {"sphere line with two fields", with_line(2, "3;200"),
       "N.TXT:12: 2 fields; a sphere line needs at least 3 (number;X;Y)"},
      {"empty sphere line", with_line(0, ""),
       "N.TXT:10: 0 fields; a sphere line needs at least 3 (number;X;Y)"},
      {"empty X", with_line(4, "5;;0"), "N.TXT:14: field 2: \"\" is not a number"},
      {"Y not a number", with_line(24, "25;400;4OO.0"), "N.TXT:34: field 3: \"4OO.0\" is not a number"},
      {"two decimal marks", with_line(0, "1;1.000,5;0"), "N.TXT:10: field 2: \"1.000,5\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseOf([&] { ParseNominalSpheres("N.TXT", c.text, kPoint); }), c.cause);
  }
}

// Input and expected outcome for one ReadNom case. err_text is compared in every case, while cause
// is compared only as a prefix of the thrown cause.
struct ReadNomCase {
  const char* name;
  std::string nom_file_name;  // line 16 of VAR.txt, Windows-1252
  std::string file_on_disk;   // empty: no nominal file
  const char* err_text;
  std::optional<std::string> cause;  // nothing: the step succeeds
};

// Matching ignores case. A backslash in the VAR name reaches a subfolder, and a trailing blank is
// kept as part of the name. A Windows-1252 byte in the name matches the UTF-8 name on disk and
// appears in UTF-8 in the message.
TEST(ReadNom, OpensTheFileThatVarNames) {
  ReadNomCase cases[] = {
      {"exact name", "NOMINAL", "NOMINAL.TXT", "FEHLER MIT DER NOMINAL.TXT", std::nullopt},
      {"name in other case", "Platte1", "PLATTE1.txt", "FEHLER MIT DER Platte1.TXT", std::nullopt},
      {"backslash separates folders", "PLATES\\P1", "plates/P1.TXT", "FEHLER MIT DER PLATES\\P1.TXT",
       std::nullopt},
      {"trailing blank belongs to the name", "NOMINAL ", "NOMINAL .TXT",
       "FEHLER MIT DER NOMINAL .TXT", std::nullopt},
      {"Windows-1252 name", "PL\xC4TTE", "PL\xC3\x84TTE.TXT", "FEHLER MIT DER PL\xC3\x84TTE.TXT",
       std::nullopt},
      {"missing file", "PLATTE9", "", "FEHLER MIT DER PLATTE9.TXT",
       "PLATTE9.TXT: not found in the evaluation folder"},
  };
  for (const ReadNomCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty file_on_disk writes nothing, which exercises the not-found path.
    if (!c.file_on_disk.empty()) dir.Write(c.file_on_disk, NominalFileText(GridSphereLines()));
    ErrText err_text;
    EvalFolder folder(dir.Path());
    auto read = [&] { return ReadNom(err_text, folder, c.nom_file_name, kPoint); };
    if (c.cause) {
      // The folder is named after the cause when it is the first file read.
      EXPECT_EQ(CauseOf(read).substr(0, c.cause->size()), *c.cause);
    } else {
      // Sphere 25 lies at X 400 in the grid, so this value shows the file was actually parsed.
      EXPECT_EQ(read().NomX[25], 400);
    }
    EXPECT_EQ(err_text.Text(), c.err_text);
  }
}

}  // namespace
}  // namespace ballplate::ballmap
