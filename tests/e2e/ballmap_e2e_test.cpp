// The ballmap program on whole evaluation folders: the bundled example, a
// comma locale, and one failure for each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ballmap_fixtures.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CopyExample;
using testing::CountOf;
using testing::Crlf;
using testing::GridMeasured;
using testing::GridSphereLines;
using testing::MeasPosLines;
using testing::NominalFileText;
using testing::ReadBmpInfo;
using testing::RunProgram;
using testing::TempDir;
using testing::VarText;

// A valid folder: the grid plate, sphere 3 measured 0.004 mm off in X, every
// form value 0.0005 mm but sphere 9's `form_9`, v = 0.5.
void WriteGoodFolder(const TempDir& dir, double form_9 = 0.0005) {
  dir.Write("VAR.txt", VarText({{16, "NOMINAL"}, {21, "0.5"}}));
  dir.Write("NOMINAL.TXT", NominalFileText(GridSphereLines()));
  ballmap::MeasuredPositions measured = GridMeasured(0.0005);
  // This one offset gives the largest deviation a value above zero. The "no deviation" case below
  // puts the sphere back on its nominal place, and the vector scale then divides by zero.
  measured.MeasX[3] += 0.004;
  measured.MeasForm[9] = form_9;
  // The lines end in CR LF, the line end that the programs' readers split on.
  dir.Write("MEAS_POS.txt", Crlf(MeasPosLines(measured)));
}

// Runs the bundled example through the whole program and checks the bitmap's header and the
// --record output, which lists every drawing call as text.
TEST(BallmapProgram, ExampleFolderGivesTheReport) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // 619 by 785 is also the size of the failure sheet, so only the record counts below tell a
  // report from a sheet.
  auto info = ReadBmpInfo(dir.Read("FehlerAnalyse.bmp"));
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.width, 619);
  EXPECT_EQ(info.height, 785);
  std::string record = dir.Read("record.txt");
  EXPECT_EQ(CountOf(record, "arc "), 75u);
  EXPECT_EQ(CountOf(record, "circle "), 25u);
  EXPECT_EQ(CountOf(record, "#00c800\n"), 40u);  // grid
  EXPECT_EQ(CountOf(record, "text "), 25u + 1 + 25 + 1 + 1 + 1 + 4);
  EXPECT_NE(record.find("\"KUGELFORM\""), std::string::npos);
  EXPECT_NE(record.find("\"1 cm = 1 µm\""), std::string::npos);
  // There are exactly two captions: the vector scale's, and the form scale's "1 cm = 1 µm" checked
  // above.
  EXPECT_EQ(CountOf(record, "\"1 cm = "), 2u);
}

TEST(BallmapProgram, CaptionsFollowTheLocale) {
  // The test is skipped rather than failed, because the German row needs that locale to be
  // installed on the machine.
  if (!testing::GermanLocaleInstalled()) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test.sh makes it)";
  }
  struct Case {
    const char* locale;
    const char* vector_caption;
    const char* form_caption;
  } cases[] = {
      {"C", "\"1 cm = 13.3 µm\"", "\"1 cm = 0.75 µm\""},
      {"de_DE.UTF-8", "\"1 cm = 13,3 µm\"", "\"1 cm = 0,75 µm\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TempDir dir;
    WriteGoodFolder(dir, 0.0024);  // 2.4 µm: 0.75 µm per report cm
    // LC_ALL in the program's environment chooses the decimal separator of the captions: a point
    // under C and a comma under de_DE.UTF-8.
    auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"},
                             {std::string("LC_ALL=") + c.locale});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string record = dir.Read("record.txt");
    EXPECT_NE(record.find(c.vector_caption), std::string::npos) << record;
    EXPECT_NE(record.find(c.form_caption), std::string::npos);
  }
}

// VAR.txt names PLATES\P1 with a backslash and in capitals, yet the file lies at plates/p1.txt.
// The run passes only if the backslash is taken as a folder separator and the name is matched
// regardless of case.
TEST(BallmapProgram, NominalFileInASubfolder) {
  TempDir dir;
  WriteGoodFolder(dir);
  // With NOMINAL.TXT gone, the run cannot pass by reading the old file.
  fs::remove(dir / "NOMINAL.TXT");
  dir.Write("VAR.txt", VarText({{16, "PLATES\\P1"}, {21, "0.5"}}));
  dir.Write("plates/p1.txt", NominalFileText(GridSphereLines()));
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path()});
  EXPECT_EQ(result.status, 0) << result.err;
}

// spoil damages a good folder in one way. err_text is the red message on the sheet and also ends
// the first stderr line; cause is the second stderr line.
struct FailureCase {
  const char* name;
  std::function<void(const TempDir&)> spoil;
  const char* err_text;
  const char* cause;
};

TEST(BallmapProgram, EveryStepFailsToTheSheet) {
  // meas_with(sphere, line) returns a spoiler that writes the good MEAS_POS.txt with its 1-based
  // line `sphere` replaced; at() throws for a sphere outside the list.
  auto meas_with = [](int sphere, const std::string& line) {
    return [=](const TempDir& dir) {
      ballmap::MeasuredPositions measured = GridMeasured(0.0005);
      measured.MeasX[3] += 0.004;
      std::vector<std::string> lines = MeasPosLines(measured);
      lines.at(static_cast<size_t>(sphere - 1)) = line;
      dir.Write("MEAS_POS.txt", Crlf(lines));
    };
  };
  FailureCase cases[] = {
      {"VAR.txt too short",
       [](const TempDir& dir) { dir.Write("VAR.txt", Crlf({"0", "25", "0"})); },
       "FEHLER MIT DER VAR.TXT", "VAR.txt: ends after line 3; 21 lines are needed"},
      {"nominal file missing",
       [](const TempDir& dir) { dir.Write("VAR.txt", VarText({{16, "PLATTE7"}, {21, "0.5"}})); },
       "FEHLER MIT DER PLATTE7.TXT", "PLATTE7.TXT: not found in the evaluation folder"},
      {"nominal Y not a number",
       [](const TempDir& dir) {
         std::vector<std::string> lines = GridSphereLines();
         lines[4] = "5;400.0;0.0.0";
         dir.Write("NOMINAL.TXT", NominalFileText(lines));
       },
       "FEHLER MIT DER NOMINAL.TXT", "NOMINAL.TXT:14: field 3: \"0.0.0\" is not a number"},
      {"all nominal X equal",
       [](const TempDir& dir) {
         std::vector<std::string> lines;
         // All 25 spheres sit at X 50, with Y from 1 to 25. The X range is therefore 0, and the
         // map's scale divides by it.
         for (int i = 1; i <= 25; ++i) lines.push_back(std::to_string(i) + ";50;" + std::to_string(i));
         dir.Write("NOMINAL.TXT", NominalFileText(lines));
       },
       "FEHLER BEI ZEICHEN DER KUGELN",
       "sphere map: every nominal X is the same, so the map's scale divides by zero"},
      {"measured form not a number", meas_with(7, "100;100;0;0.0x2"),
       "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt:7: field 4: \"0.0x2\" is not a number"},
      {"vector length not a number",
       [](const TempDir& dir) { dir.Write("VAR.txt", VarText({{16, "NOMINAL"}, {21, "1/2"}})); },
       "FEHLER BEI BERECHNUNG DER FEHLERANALYSE",
       "VAR.txt:21: vector length \"1/2\" is not a number"},
      {"no deviation", meas_with(3, "200;0;0;0.0005"), "FEHLER BEI BERECHNUNG DER FEHLERANALYSE",
       "every measured centre equals its nominal one: the largest deviation is 0, and the vector "
       "scale divides by it"},
      {"form bar beyond single precision", meas_with(12, "100;200;0;-1e35"),
       "FEHLER BEI ZEICHEN DER KUGELFORM",
       "form bar of sphere 12: 4.4e+39 does not fit single precision"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteGoodFolder(dir);
    // Each spoiler starts from a complete good folder, so only the spoiled part differs from a
    // passing run.
    c.spoil(dir);
    auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 1);
    // With exit status 1, stderr is exactly two lines: the sheet's heading joined to the step's
    // message, then the concrete cause.
    EXPECT_EQ(result.err, std::string("ballmap: FEHLER BEI DER AUSWERTUNG: ") + c.err_text +
                              "\nballmap: " + c.cause + "\n");
    // Whatever step failed, the record holds the failure sheet's two red texts at fixed positions
    // and nothing else.
    EXPECT_EQ(dir.Read("record.txt"),
              std::string("text 29.630 71.970 \"Arial\" 16 bold #ff0000 \"FEHLER BEI DER AUSWERTUNG\"\n"
                          "text 10.580 118.530 \"Arial\" 16 bold #ff0000 \"") +
                  c.err_text + "\"\n");
    EXPECT_EQ(ReadBmpInfo(dir.Read("FehlerAnalyse.bmp")).width, 619);
  }
}

TEST(BallmapProgram, ReportThatCannotBeSavedLeavesNothing) {
  TempDir dir;
  WriteGoodFolder(dir);
  // A non-empty folder at the bitmap's name makes the save fail. The file inside it shows whether
  // the program deleted the folder in order to save.
  dir.Write("FehlerAnalyse.bmp/inside", "x");  // a folder where the bitmap goes
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
  EXPECT_EQ(result.status, 2);
  // rfind(..., 0) == 0 checks that stderr starts with the save message.
  EXPECT_EQ(result.err.rfind("FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP\n", 0), 0u) << result.err;
  // The record still holds the save-failure text, so the drawing was made before the save failed.
  EXPECT_NE(dir.Read("record.txt").find("\"FEHLER BEIM ABSPEICHERN\""), std::string::npos);
  EXPECT_EQ(dir.Read("FehlerAnalyse.bmp/inside"), "x");
}

}  // namespace
}  // namespace ballplate
