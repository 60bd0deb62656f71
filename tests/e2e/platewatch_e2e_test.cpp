// The platewatch program end to end: the example folders, the comma locale,
// and one failure per stage.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "test_support.h"

namespace ballplate {
namespace {

using testing::CopyExample;
using testing::CountOf;
using testing::Crlf;
using testing::Has;
using testing::ReadBmpInfo;
using testing::RunProgram;
using testing::TempDir;
using testing::VarText;

// Runs each example folder and checks the listing by its line count, its first and last line and
// the lack of CR, then the bitmap's size and what the record holds; `title` says whether the
// record must hold the monitoring factor's heading.
TEST(PlatewatchProgram, Examples) {
  struct Case {
    const char* folder;
    size_t pairs;
    const char* first_line;
    const char* last_line;
    bool title;
  } cases[] = {
      {"platewatch-pair", 45, "1 TO 2 = 0.55\n", "9 TO 10 = 0.77\n", true},
      {"platewatch-chain", 22, "1 TO 2 = 0.06\n", "22 TO 23 = 0.31\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    CopyExample(c.folder, dir.Path());
    auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Each listed pair is one line ending in "\n", so the newlines count the pairs.
    EXPECT_EQ(CountOf(result.out, "\n"), c.pairs);
    EXPECT_EQ(result.out.substr(0, std::string(c.first_line).size()), c.first_line);
    EXPECT_EQ(result.out.substr(result.out.size() - std::string(c.last_line).size()), c.last_line);
    EXPECT_FALSE(Has(result.out, "\r"));

    auto info = ReadBmpInfo(dir.Read("Graphic.bmp"));
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.width, 1059);
    EXPECT_EQ(info.height, 529);
    std::string record = dir.Read("record.txt");
    EXPECT_TRUE(Has(record, "crosses " + std::to_string(c.pairs) + " half 1.000 #c80000\n"));
    // Only the pair example expects this heading; the chain example expects it to be absent.
    EXPECT_EQ(Has(record, "\"ÜBERWACHUNGSFAKTOR = 1.06\""), c.title);
    EXPECT_TRUE(Has(record, "\"[µm]\"\n"));
    EXPECT_TRUE(Has(record, "\"[mm]\"\n"));
  }
}

TEST(PlatewatchProgram, CommaLocale) {
  if (!testing::GermanLocaleInstalled()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"},
                           {"LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ(result.status, 0);
  // 28 characters are the first two lines of 14 characters each, "1 TO 2 = 0,55\n" and "1 TO 3 =
  // 0,37\n".
  EXPECT_EQ(result.out.substr(0, 28), "1 TO 2 = 0,55\n1 TO 3 = 0,37\n");
  // Under the German locale no decimal point may appear anywhere in the listing.
  EXPECT_FALSE(Has(result.out, "."));
  EXPECT_TRUE(Has(dir.Read("record.txt"), "\"ÜBERWACHUNGSFAKTOR = 1,06\""));
}

// A folder of three spheres, changed by each case.
struct Folder {
  // Keyed by the line of VAR.txt, as the causes "VAR.txt:2:", "VAR.txt:14:" and "VAR.txt:21:"
  // below show.
  std::map<int, std::string> var{{2, "3"}, {13, "1.5"}, {14, "400"}, {20, ""}, {21, "0.875"}};
  std::string nom = Crlf({"100", "200", "100"});
  // Against NOM.txt the three pairs deviate by +1, +2 and -1 µm (100.001 - 100 = 0.001 mm), the
  // listing checked by ReportThatCannotBeSaved.
  std::string messdata = Crlf({"MESSDATA", "I,J,DIST", "1,2,100.001", "1,3,200.002", "2,3,99.999"});
  bool has_nom = true;
};

// Each case changes the default folder so that one stage fails; every run must exit with 1, name
// the cause and the stage's heading on stderr, and record exactly the two red lines of text.
TEST(PlatewatchProgram, EachStageFailsWithItsMessage) {
  struct Case {
    const char* err_text;
    std::function<void(Folder&)> change;
    const char* cause;
    const char* listing;  // nullptr: the whole listing, not checked here
  } cases[] = {
      {"PROBLEM MIT DER NOM.TXT", [](Folder& f) { f.has_nom = false; },
       "NOM.txt: not found in the evaluation folder", ""},
      {"PROBLEM MIT DER NOM.TXT", [](Folder& f) { f.var[2] = "3.5"; },
       "VAR.txt:2: CountN \"3.5\" is not a whole number", ""},
      {"PROBLEM MIT DER MESSDATA.TXT",
       [](Folder& f) { f.messdata = Crlf({"h", "h", "1,2,100", "1,3,2OO", "2,3,100"}); },
       "MESSDATA.txt:4: field 3: \"2OO\" is not a number", ""},
      {"FEHLER MIT DER ABWEICHUNG", [](Folder& f) { f.nom = Crlf({"100", "200", "1OO"}); },
       "NOM.txt:3: \"1OO\" is not a number", "1 TO 2 = 1\n1 TO 3 = 2\n"},
      {"GRAPHIK FEHLER", [](Folder& f) { f.var[14] = "0"; }, "VAR.txt:14: MpeK \"0\" is zero",
       nullptr},
      {"FEHLER MIT DEM ÜBERWACHUNGSFAKTOR", [](Folder& f) { f.var[21] = "eins"; },
       "VAR.txt:21: MonFactor \"eins\" is not a number", nullptr},
      {"GRAPHIK FEHLER 2",
       [](Folder& f) {
         // A distance this far from its nominal 100 makes the deviation axis need more ticks than
         // the chart stage draws, so it fails there.
         f.messdata = Crlf({"h", "h", "1,2,100000000000000000000", "1,3,200", "2,3,100"});
       },
       "the distance axis would need 2E+18 ticks", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.err_text) + ": " + c.cause);
    Folder folder;
    c.change(folder);
    TempDir dir;
    dir.Write("VAR.txt", VarText(folder.var));
    if (folder.has_nom) dir.Write("NOM.txt", folder.nom);
    dir.Write("MESSDATA.txt", folder.messdata);
    auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Has(result.err, c.cause)) << result.err;
    EXPECT_TRUE(Has(result.err, std::string("FEHLER BEI DER AUSWERTUNG: ") + c.err_text + "\n"))
        << result.err;
    if (c.listing != nullptr) {
      EXPECT_EQ(result.out, c.listing);
    }
    EXPECT_EQ(dir.Read("record.txt"),
              "text 103.720 50.800 \"Arial\" 16 bold #ff0000 \"FEHLER BEI DER AUSWERTUNG\"\n"
              "text 103.720 71.970 \"Arial\" 16 bold #ff0000 \"" + std::string(c.err_text) +
                  "\"\n");
    // A failure still leaves a readable bitmap behind.
    EXPECT_TRUE(ReadBmpInfo(dir.Read("Graphic.bmp")).valid);
  }
}

TEST(PlatewatchProgram, ReportThatCannotBeSaved) {
  Folder folder;
  TempDir dir;
  dir.Write("VAR.txt", VarText(folder.var));
  dir.Write("NOM.txt", folder.nom);
  dir.Write("MESSDATA.txt", folder.messdata);
  // A folder named Graphic.bmp stands where the bitmap must be written, so saving it fails.
  dir.Write("Graphic.bmp/inside", "x");
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path()});
  // Saving fails with status 2, unlike the status 1 of a failed stage.
  EXPECT_EQ(result.status, 2);
  // rfind at position 0 checks that stderr begins with the message.
  EXPECT_EQ(result.err.rfind("FEHLER BEIM ABSPEICHERN DER GRAPHIC.BMP\n", 0), 0u) << result.err;
  // The full listing is printed before the bitmap fails to save.
  EXPECT_EQ(result.out, "1 TO 2 = 1\n1 TO 3 = 2\n2 TO 3 = -1\n");
  // The blocking folder's file is left untouched.
  EXPECT_EQ(dir.Read("Graphic.bmp/inside"), "x");
}

}  // namespace
}  // namespace ballplate
