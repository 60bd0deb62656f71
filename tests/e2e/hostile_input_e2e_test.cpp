// Hostile evaluation folders through the real programs: whatever lies in the
// folder, a run ends in bounded time with a report (exit 0), a failure sheet
// naming the failed step (exit 1) or the save-failure message with nothing
// saved (exit 2); it never writes outside the folder, never writes through a
// link, and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ballmap_fixtures.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::Crlf;
using testing::ReadBmpInfo;
using testing::RecordedTexts;
using testing::RunLimits;
using testing::RunProgram;
using testing::TempDir;
using testing::VarText;

constexpr double kTimeLimit = 60;  // seconds, generous for the sanitizer build
// 10 << 20 is 10,485,760 bytes of the digit 7 with no line end. The cases use it as a line, as a
// number and as a file name.
const std::string kTenMegabytes(10 << 20, '7');

// An evaluation folder "run" inside a folder of its own, which also holds
// the record of the drawing and whatever a case puts beside the folder.
class Scene {
 public:
  // outer_ is a fresh temporary folder, and the constructor adds run inside it. Outputs and link
  // targets can then lie beside the evaluation folder without being in it.
  Scene() { fs::create_directory(Run()); }

  fs::path Outer() const { return outer_.Path(); }
  fs::path Run() const { return outer_ / "run"; }
  // The record and the JSON lie outside run, and the final comparison drops them by name.
  fs::path Record() const { return outer_ / "record.txt"; }
  fs::path Json() const { return outer_ / "results.json"; }

  void Write(const std::string& name, std::string_view content) const {
    testing::WriteFile(Run() / name, content);
  }
  void WriteOutside(const std::string& name, std::string_view content) const {
    testing::WriteFile(Outer() / name, content);
  }
  // Any existing entry is removed first, because create_symlink fails when the name already
  // exists. The target is stored as given, so a relative target resolves from run.
  void Link(const std::string& name, const fs::path& target) const {
    fs::remove(Run() / name);
    fs::create_symlink(target, Run() / name);
  }
  // The name is replaced by a folder holding a nested file. If a program deleted or replaced the
  // folder, the snapshot would show it.
  void Folder(const std::string& name) const {
    fs::remove(Run() / name);
    fs::create_directories(Run() / name / "inside");
    testing::WriteFile(Run() / name / "inside" / "file.txt", "kept");
  }

  // The example plate with VAR.txt's lines changed as given.
  void Ballmap(const std::map<int, std::string>& var = {}) const {
    std::map<int, std::string> lines{{13, "1.5"}, {14, "400"}, {16, "NOMINAL"}, {21, "0.5"}};
    for (const auto& [line, text] : var) lines[line] = text;
    Write("VAR.txt", VarText(lines));
    for (const char* name : {"NOMINAL.TXT", "MEAS_POS.txt"}) {
      // The nominal and measured data are copied unchanged from the bundled example.
      fs::copy_file(testing::ExampleFolder("ballmap") / name, Run() / name);
    }
  }

  // Three spheres in pair mode: (1, 2), (1, 3), (2, 3).
  void Platewatch(const std::map<int, std::string>& var = {}) const {
    std::map<int, std::string> lines{{2, "3"}, {13, "1.5"}, {14, "400"}, {21, "1.06"}};
    for (const auto& [line, text] : var) lines[line] = text;
    Write("VAR.txt", VarText(lines));
    Write("NOM.txt", Crlf({"100", "200", "100"}));
    Write("MESSDATA.txt", Crlf({"MESSDATA", "I,J,DIST", "1,2,100.001", "1,3,199.998",
                                "2,3,100.0005"}));
  }

  // A chain of two steps measured twice.
  void Chain(const std::map<int, std::string>& var = {}) const {
    // CountN 2 times the two NOM.txt lines gives the four steps in MESSDATA.txt. The CountN 1001
    // case reports the same product as 2002.
    std::map<int, std::string> lines{{2, "2"}, {13, "1.5"}, {14, "400"}, {20, "KO"}};
    for (const auto& [line, text] : var) lines[line] = text;
    Write("VAR.txt", VarText(lines));
    Write("NOM.txt", Crlf({"100", "100"}));
    Write("MESSDATA.txt", Crlf({"MESSDATA", "I,J,DIST", "1,2,100.001", "2,3,99.999",
                                "3,4,100.002", "4,5,100"}));
  }

  // Every sphere measured exactly at its nominal place.
  void BallmapWithoutDeviation() const {
    Write("VAR.txt", VarText({{16, "GRID"}, {21, "0.5"}}));
    Write("GRID.TXT", testing::NominalFileText(testing::GridSphereLines()));
    // GridMeasured without an offset puts every sphere on its nominal centre, so the largest
    // deviation is 0.
    Write("MEAS_POS.txt", Crlf(testing::MeasPosLines(testing::GridMeasured())));
  }

 private:
  TempDir outer_;
};

// What a folder holds: path -> kind and content, links not followed.
using Snapshot = std::map<std::string, std::string>;

// Walks the tree using symlink_status, so a link is recorded by its target text and never
// followed. Links to folders are not entered either, because the iterator does not follow them by
// default.
Snapshot Take(const fs::path& root) {
  Snapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    std::string key = fs::relative(path, root).string();
    fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      out[key] = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      out[key] = "folder";
    } else if (fs::is_regular_file(status)) {
      auto size = fs::file_size(path);
      std::string description = "file of " + std::to_string(size) + " bytes";
      // Files up to 16 MiB also get a content hash. Larger ones, such as the 300 MiB sparse file,
      // are compared by size alone and are not read into memory.
      if (size <= (16u << 20)) {
        description += " #" + std::to_string(std::hash<std::string>()(testing::ReadFile(path)));
      }
      out[key] = description;
    } else {
      // Pipes, devices and other kinds of entry.
      out[key] = "other";
    }
  }
  return out;
}

const char* const kBallmap = BALLMAP_EXE;
const char* const kPlatewatch = PLATEWATCH_EXE;

// One row: the case's name, the program to run, the builder of its scene, and the expected exit
// status and texts.
struct Case {
  const char* what;
  const char* program;
  std::function<void(const Scene&)> make;
  int status;
  // The failure sheet's message (exit 1, and exit 2 when a step failed
  // before the save); empty for a report.
  std::string message;
  // A part of stderr: the concrete cause, or the save-failure message.
  std::string cause;
  // Run as a user who may not write into the folder.
  bool unwritable = false;
};

// Each row starts from the program's good inputs and spoils one thing. The expected cause must
// appear somewhere in stderr, and an empty cause matches any stderr.
std::vector<Case> Cases() {
  return {
      // Empty files.
      {"empty VAR.txt", kBallmap, [](const Scene& s) { s.Ballmap(); s.Write("VAR.txt", ""); }, 1,
       "FEHLER MIT DER VAR.TXT", "VAR.txt: is empty; 21 lines are needed"},
      {"empty nominal file: no spheres, all at 0", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("NOMINAL.TXT", ""); }, 0, "",
       "warning: NOMINAL.TXT: gives 0 of 25 spheres"},
      {"empty MEAS_POS.txt: every sphere measured at 0", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("MEAS_POS.txt", ""); }, 0, "",
       "warning: MEAS_POS.txt: gives 0 of 25 spheres"},
      {"empty NOM.txt", kPlatewatch, [](const Scene& s) { s.Platewatch(); s.Write("NOM.txt", ""); },
       1, "PROBLEM MIT DER NOM.TXT", "NOM.txt: has 0 lines; 3 spheres need 3 lines"},
      {"empty MESSDATA.txt", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Write("MESSDATA.txt", ""); }, 1,
       "PROBLEM MIT DER MESSDATA.TXT", "MESSDATA.txt: ends after 0 lines"},

      // NUL bytes.
      {"VAR.txt of NUL bytes", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("VAR.txt", std::string(1024, '\0')); }, 1,
       "FEHLER MIT DER VAR.TXT", "VAR.txt: ends after line 1"},
      {"NUL byte in a number of MEAS_POS.txt", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         // The explicit length of 14 keeps the NUL byte, at which a C string would end: "0.1", the
         // NUL, then ";0;0;0.001". The message shows the NUL as \x00.
         s.Write("MEAS_POS.txt", Crlf({std::string("0.1\0;0;0;0.001", 14)}));
       },
       1, "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt:1: field 1: \"0.1\\x00\" is not a number"},
      {"Windows-1252 text in a number of MEAS_POS.txt", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("MEAS_POS.txt", Crlf({"12\xB0;0;0;0.001"})); },
       1, "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt:1: field 1: \"12\xC2\xB0\" is not a number"},
      {"NUL byte in the nominal file's name: no file has it", kBallmap,
       [](const Scene& s) { s.Ballmap({{16, std::string("NOMINAL.TXT\0", 12)}}); }, 1,
       std::string("FEHLER MIT DER NOMINAL.TXT\0.TXT", 31),
       "\"NOMINAL.TXT\\x00.TXT\": not found in the evaluation folder"},
      {"NOM.txt of NUL bytes, chain mode", kPlatewatch,
       [](const Scene& s) { s.Chain(); s.Write("NOM.txt", std::string(1024, '\0')); }, 1,
       "PROBLEM MIT DER NOM.TXT", "NOM.txt:1: \"\\x00\\x00"},

      // Lines of 10 MB without a line end.
      {"VAR.txt one 10 MB line", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("VAR.txt", kTenMegabytes); }, 1,
       "FEHLER MIT DER VAR.TXT", "VAR.txt: ends after line 1"},
      {"MEAS_POS.txt one 10 MB number", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("MEAS_POS.txt", "1;2;;" + kTenMegabytes); }, 1,
       "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt:1: field 4: \"7777"},
      {"nominal file's name 10 MB long", kBallmap,
       [](const Scene& s) { s.Ballmap({{16, kTenMegabytes}}); }, 1,
       "FEHLER MIT DER " + kTenMegabytes + ".TXT", "cannot open: File name too long"},
      {"NOM.txt one 10 MB number, chain mode", kPlatewatch,
       [](const Scene& s) { s.Chain(); s.Write("NOM.txt", kTenMegabytes); }, 1,
       "PROBLEM MIT DER NOM.TXT", "NOM.txt:1: \"7777"},
      {"NOM.txt one 10 MB number, pair mode: read when the deviation is computed", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{2, "2"}}); s.Write("NOM.txt", kTenMegabytes); }, 1,
       "FEHLER MIT DER ABWEICHUNG", "NOM.txt:1: \"7777"},
      {"VAR.txt with LF line ends: one long line", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Write("VAR.txt", std::string(21, '\n')); }, 1,
       "PROBLEM MIT DER VAR.TXT", "(its lines end with LF alone; a line ends with CR LF)"},
      {"MESSDATA.txt one 10 MB line", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Write("MESSDATA.txt", kTenMegabytes); }, 1,
       "PROBLEM MIT DER MESSDATA.TXT", "MESSDATA.txt: ends after 1 line"},
      {"an input file beyond 256 MiB", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         // 300 << 20 is 314,572,800 bytes, the length the expected message states. This is above
         // the 256 MiB the case names.
         fs::resize_file(s.Run() / "MESSDATA.txt", 300u << 20);  // sparse: no disk used
       },
       1, "PROBLEM MIT DER MESSDATA.TXT", "MESSDATA.txt: is 314572800 bytes long"},

      // Number texts.
      {"1e400 as the vector length", kBallmap, [](const Scene& s) { s.Ballmap({{21, "1e400"}}); }, 1,
       "FEHLER BEI BERECHNUNG DER FEHLERANALYSE",
       "VAR.txt:21: vector length \"1e400\" is not a number"},
      {"nan as a nominal X", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         s.Write("NOMINAL.TXT", testing::NominalFileText({"1;nan;0"}));
       },
       1, "FEHLER MIT DER NOMINAL.TXT", "NOMINAL.TXT:10: field 2: \"nan\" is not a number"},
      {"inf as a measured Y", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Write("MEAS_POS.txt", Crlf({"0;inf;0;0"})); }, 1,
       "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt:1: field 2: \"inf\" is not a number"},
      {"-0 as the vector length: the caption divides by it", kBallmap,
       [](const Scene& s) { s.Ballmap({{21, "-0"}}); }, 1,
       "FEHLER BEI BERECHNUNG DER FEHLERANALYSE", "vector length \"-0\" draws no vector"},
      {"20-digit measured X: a far deviation, drawn small", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         // This X lies about 1.23e22 µm from any nominal place. The warning prints it with 15
         // significant digits, and the run still makes a report.
         s.Write("MEAS_POS.txt", Crlf({"12345678901234567890;0;0;0.001"}));
       },
       0, "", "warning: MEAS_POS.txt:1: sphere 1 deviates by 1.23456789012346E+22 µm"},
      {"-1e300 as the vector length: the vector scale overflows single precision", kBallmap,
       [](const Scene& s) { s.Ballmap({{21, "-1e300"}}); }, 1,
       "FEHLER BEI BERECHNUNG DER FEHLERANALYSE", "vector scale: -"},
      {"every sphere at its nominal place: the vector scale divides by 0", kBallmap,
       [](const Scene& s) { s.BallmapWithoutDeviation(); }, 1,
       "FEHLER BEI BERECHNUNG DER FEHLERANALYSE", "the largest deviation is 0"},
      {"every nominal X the same: the map's scale divides by 0", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         // Both spheres sit at X 50, so the X range is 0.
         s.Write("NOMINAL.TXT", testing::NominalFileText({"1;50;0", "2;50;100"}));
       },
       1, "FEHLER BEI ZEICHEN DER KUGELN", "the map's scale divides by zero"},
      {"1e400 as a measured distance", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         s.Write("MESSDATA.txt", Crlf({"M", "I,J,DIST", "1,2,1e400", "1,3,200", "2,3,100"}));
       },
       1, "PROBLEM MIT DER MESSDATA.TXT", "MESSDATA.txt:3: field 3: \"1e400\" is not a number"},
      {"nan as a nominal distance", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Write("NOM.txt", Crlf({"100", "nan", "100"})); }, 1,
       "FEHLER MIT DER ABWEICHUNG", "NOM.txt:2: \"nan\" is not a number"},
      {"inf as MpeA", kPlatewatch, [](const Scene& s) { s.Platewatch({{13, "inf"}}); }, 1,
       "GRAPHIK FEHLER", "VAR.txt:13: MpeA \"inf\" is not a number"},
      {"-0 as MpeK: the limit divides by it", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{14, "-0"}}); }, 1, "GRAPHIK FEHLER",
       "VAR.txt:14: MpeK \"-0\" is zero"},
      {"a deviation beyond single precision", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         // 1e36 parses as a double, but the deviation computed from it does not fit a float, whose
         // largest value is about 3.4e38.
         s.Write("MESSDATA.txt", Crlf({"M", "I,J,DIST", "1,2,1e36", "1,3,200", "2,3,100"}));
       },
       1, "FEHLER MIT DER ABWEICHUNG", "does not fit single precision"},
      {"20-digit measured distance: the distance axis would never end", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         // This distance lies so far beyond the others that the axis up to it would need more
         // ticks than the program draws, so it stops with a message.
         s.Write("MESSDATA.txt",
                 Crlf({"M", "I,J,DIST", "1,2,12345678901234567890", "1,3,200", "2,3,100"}));
       },
       1, "GRAPHIK FEHLER 2", "the distance axis would need 2.46913578024691E+17 ticks"},
      {"MpeA of 1e6 µm: the deviation axis numbered every 100000 µm", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{13, "1e6"}}); }, 0, "", ""},
      {"20-digit distances without deviation: the distance axis would never end", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch({{2, "2"}});
         // With CountN 2, the single nominal distance equals the single measured one. There is no
         // deviation, yet the axis still spans 20 digits.
         s.Write("NOM.txt", Crlf({"12345678901234567890"}));
         s.Write("MESSDATA.txt", Crlf({"M", "I,J,DIST", "1,2,12345678901234567890"}));
       },
       1, "GRAPHIK FEHLER 2", "the distance axis would need"},
      {"1e400 as the monitoring factor", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{21, "1e400"}}); }, 1,
       "FEHLER MIT DEM \xC3\x9C" "BERWACHUNGSFAKTOR",
       "VAR.txt:21: MonFactor \"1e400\" is not a number"},
      {"-1e300 as the monitoring factor: a number like any other", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{21, "-1e300"}}); }, 0, "", ""},

      // CountN.
      {"CountN negative", kPlatewatch, [](const Scene& s) { s.Platewatch({{2, "-3"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "VAR.txt:2: CountN \"-3\" is negative"},
      {"CountN zero: no pairs", kPlatewatch, [](const Scene& s) { s.Platewatch({{2, "0"}}); }, 0,
       "", "warning: VAR.txt:2: CountN \"0\" spheres give no pair"},
      {"CountN fractional", kPlatewatch, [](const Scene& s) { s.Platewatch({{2, "2.5"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "VAR.txt:2: CountN \"2.5\" is not a whole number"},
      {"CountN 1001", kPlatewatch, [](const Scene& s) { s.Platewatch({{2, "1001"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "VAR.txt:2: CountN 1001 is above 1000"},
      {"CountN of 20 digits", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{2, "12345678901234567890"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "is above 1000"},
      {"CountN 1e400", kPlatewatch, [](const Scene& s) { s.Platewatch({{2, "1e400"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "VAR.txt:2: CountN \"1e400\" is not a number"},
      {"CountN 1001 in chain mode", kPlatewatch, [](const Scene& s) { s.Chain({{2, "1001"}}); }, 1,
       "PROBLEM MIT DER NOM.TXT", "CountN 1001 repetitions of 2 lines make 2002 steps"},

      // Files where folders are expected, and the other way round.
      {"VAR.txt is a folder (ballmap)", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Folder("VAR.txt"); }, 1, "FEHLER MIT DER VAR.TXT",
       "VAR.txt: is a folder, not a file"},
      {"VAR.txt is a folder (platewatch)", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Folder("VAR.txt"); }, 1, "PROBLEM MIT DER VAR.TXT",
       "VAR.txt: is a folder, not a file"},
      {"VAR.txt is a named pipe nobody writes", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         fs::remove(s.Run() / "VAR.txt");
         // Opening a FIFO for reading blocks until a writer opens it, so the program must refuse
         // the pipe rather than wait. An ASSERT_EQ inside this lambda returns only from the
         // lambda.
         ASSERT_EQ(::mkfifo((s.Run() / "VAR.txt").c_str(), 0644), 0);
       },
       1, "FEHLER MIT DER VAR.TXT", "VAR.txt: is not a regular file"},
      {"MEAS_POS.txt is a link to an endless device", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Link("MEAS_POS.txt", "/dev/zero"); }, 1,
       "FEHLER MIT DER MEAS_POS.TXT", "MEAS_POS.txt: is not a regular file"},
      {"MESSDATA.txt is a link to nowhere", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Link("MESSDATA.txt", "missing.txt"); }, 1,
       "PROBLEM MIT DER MESSDATA.TXT", "MESSDATA.txt: not found in the evaluation folder"},
      {"inputs are links to files outside the folder: followed", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         fs::rename(s.Run() / "VAR.txt", s.Outer() / "VAR.txt");
         s.Link("VAR.txt", s.Outer() / "VAR.txt");
         fs::rename(s.Run() / "MEAS_POS.txt", s.Outer() / "measured.txt");
         // One link is absolute and one relative; "../measured.txt" resolves from run to the outer
         // folder. Both are read, and the snapshot then shows the outside files unchanged.
         s.Link("MEAS_POS.txt", "../measured.txt");
       },
       0, "", ""},
      {"NOM.txt is a link to a file outside the folder: followed", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         fs::rename(s.Run() / "NOM.txt", s.Outer() / "NOM.txt");
         // The outside NOM.txt is read through the absolute link and must stay as it was.
         s.Link("NOM.txt", s.Outer() / "NOM.txt");
       },
       0, "", ""},

      // The bitmap's name.
      {"FehlerAnalyse.bmp is a link: replaced, not written through", kBallmap,
       [](const Scene& s) {
         s.Ballmap();
         s.WriteOutside("victim.bmp", "not a bitmap");
         // The link must be replaced by a new bitmap file. The outside victim keeps its text,
         // which the snapshot comparison checks.
         s.Link("FehlerAnalyse.bmp", s.Outer() / "victim.bmp");
       },
       0, "", ""},
      {"Graphic.bmp is a link, failing run: replaced by the sheet", kPlatewatch,
       [](const Scene& s) {
         s.Platewatch();
         s.Write("NOM.txt", "");
         s.WriteOutside("victim.bmp", "not a bitmap");
         // The same holds for a failing run: the sheet replaces the relative link, and the victim
         // stays untouched.
         s.Link("Graphic.bmp", "../victim.bmp");
       },
       1, "PROBLEM MIT DER NOM.TXT", "NOM.txt: has 0 lines"},
      {"FehlerAnalyse.bmp is a folder", kBallmap,
       [](const Scene& s) { s.Ballmap(); s.Folder("FehlerAnalyse.bmp"); }, 2,
       "FEHLER BEIM ABSPEICHERN", "FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP\n"},
      {"FehlerAnalyse.bmp is a folder, failing run", kBallmap,
       [](const Scene& s) {
         s.Ballmap({{21, "x"}});
         // "x" makes the computation fail, and the folder then also blocks the failure sheet. The
         // result is status 2, with the step's message in the JSON.
         s.Folder("FehlerAnalyse.bmp");
       },
       2, "FEHLER BEI BERECHNUNG DER FEHLERANALYSE", "the failure sheet could not be saved"},
      {"Graphic.bmp is a folder", kPlatewatch,
       [](const Scene& s) { s.Platewatch(); s.Folder("Graphic.bmp"); }, 2,
       "FEHLER BEIM ABSPEICHERN", "FEHLER BEIM ABSPEICHERN DER GRAPHIC.BMP\n"},

      // A folder that the program's user may not write.
      {"folder not writable (ballmap)", kBallmap, [](const Scene& s) { s.Ballmap(); }, 2,
       "FEHLER BEIM ABSPEICHERN", "FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP\n", true},
      {"folder not writable, failing run (platewatch)", kPlatewatch,
       [](const Scene& s) { s.Platewatch({{2, "-1"}}); }, 2, "PROBLEM MIT DER NOM.TXT",
       "the failure sheet could not be saved", true},
  };
}

// Makes the scene's folders readable for `user` and the folder "run" (with
// what it holds) read-only.
void LockFolder(const Scene& scene) {
  // The outer folder is opened to everyone, so another user can write the record and the JSON
  // there.
  fs::permissions(scene.Outer(), fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(scene.Run())) {
    fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::others_read | fs::perms::group_exec |
                                      fs::perms::others_exec);
  }
  // run itself loses every write bit, so no user but root can create or replace files in it:
  // neither the bitmap nor a temporary file.
  fs::permissions(scene.Run(), fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
}

// A failing row names itself.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class HostileInput : public ::testing::TestWithParam<Case> {};

// Runs the program with the record and the JSON outside run. It then checks the exit status,
// stderr, the page, the JSON, and every entry beside and inside the folder.
TEST_P(HostileInput, EndsInADocumentedOutcome) {
  const Case& c = GetParam();
  Scene scene;
  c.make(scene);
  RunLimits limits;
  limits.seconds = kTimeLimit;
  std::string program = c.program;
  if (c.unwritable) {
    // Root is not stopped by mode bits, so under root the run switches to the user nobody.
    // Otherwise the test user, who owns run but has no write right on it, is enough.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) {
        GTEST_SKIP() << "there is no user nobody to run as";
      }
      limits.user = static_cast<int>(nobody->pw_uid);
      limits.group = static_cast<int>(nobody->pw_gid);
      // The build folder may lie where that user cannot go (under /root, say):
      // the user runs a copy of the program beside the folder.
      fs::path copy = scene.Outer() / fs::path(c.program).filename();
      fs::copy_file(c.program, copy, fs::copy_options::overwrite_existing);
      program = copy.string();
    }
    LockFolder(scene);
  }
  const std::string bitmap = c.program == kBallmap ? "FehlerAnalyse.bmp" : "Graphic.bmp";
  // The first snapshot is taken after the scene is built and locked, and before the run.
  Snapshot before = Take(scene.Outer());

  auto result = RunProgram(program,
                           {"--dir", scene.Run().string(), "--record", scene.Record().string(),
                            "--json", scene.Json().string()},
                           {}, limits);
  ASSERT_FALSE(result.timed_out) << "still running after " << kTimeLimit << " s";
  // stderr is cut to 2000 characters, because some messages repeat the 10 MB texts.
  EXPECT_EQ(result.status, c.status) << result.err.substr(0, 2000);
  EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err.substr(0, 2000);

  // The page: the report, or the sheet's two red texts and nothing else.
  std::string record = testing::ReadFile(scene.Record());
  if (c.status == 0) {
    EXPECT_EQ(record.find("FEHLER BEI DER AUSWERTUNG"), std::string::npos);
    EXPECT_NE(record.find("text "), std::string::npos);
    // A report run says nothing but its warnings.
    std::istringstream lines(result.err);
    // Every line of stderr must start with the program's name followed by "warning: ".
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind((c.program == kBallmap ? "ballmap" : "platewatch") +
                               std::string(": warning: "),
                           0),
                0u)
          << line;
    }
  } else {
    // RecordedTexts returns the record's quoted texts in order. For any failure these must be
    // exactly the heading and the step's message, on two lines.
    std::vector<std::string> expected{"\"FEHLER BEI DER AUSWERTUNG\"", "\"" + c.message + "\""};
    EXPECT_EQ(RecordedTexts(record), expected);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2);
  }

  // The results as JSON, whatever bytes the inputs held.
  nlohmann::json json = nlohmann::json::parse(testing::ReadFile(scene.Json()), nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["exit_status"], c.status);
  if (c.status != 0) {
    // The message is compared as a whole std::string, so the 31-byte message with its NUL matches
    // only if the JSON kept the NUL.
    EXPECT_EQ(json["failure"]["message"], c.message);
  }

  // Nothing changed but the bitmap, which is a new file when one was
  // saved; no temporary file is left.
  if (c.unwritable) fs::permissions(scene.Run(), fs::perms::owner_all);
  // The snapshot does not record modes, so restoring run's permission does not show as a change.
  Snapshot after = Take(scene.Outer());
  const std::string bitmap_key = (fs::path("run") / bitmap).string();
  // When a report or a sheet was saved, the bitmap must now be a regular file, not a link, and a
  // valid BMP; it is then left out of the comparison. Under status 2 it stays in, so the folder at
  // its name must be unchanged.
  if (c.status == 0 || c.status == 1) {
    ASSERT_TRUE(after.count(bitmap_key));
    EXPECT_EQ(after[bitmap_key].substr(0, 8), "file of ");
    EXPECT_TRUE(ReadBmpInfo(testing::ReadFile(scene.Run() / bitmap)).valid);
    before.erase(bitmap_key);
    after.erase(bitmap_key);
  }
  // The record and the JSON were written outside run on request, and they are the only other
  // entries allowed to differ.
  for (const char* output : {"record.txt", "results.json"}) {
    before.erase(output);
    after.erase(output);
  }
  // Any other change makes the snapshots differ, including a write through a link or a new entry
  // such as a leftover temporary file.
  EXPECT_EQ(after, before);
}

// "FolderNotWritableBallmap" from "folder not writable (ballmap)".
std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  // Builds a name of letters and digits only, with a capital at the start of each run. "empty
  // VAR.txt" at index 0 becomes "0_EmptyVARTxt", and the index keeps the names unique.
  std::string name;
  bool upper = true;
  for (char c : std::string(info.param.what)) {
    // The cast to unsigned char keeps isalnum and toupper defined for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return std::to_string(info.index) + "_" + name;
}

// Each row of Cases() becomes one test, named by RowName and printed by PrintTo when it fails.
INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, ::testing::ValuesIn(Cases()), RowName);

}  // namespace
}  // namespace ballplate
