// The frame of both real programs on folders without input: the failure
// sheet, the command line, the folder and the resolution of the bitmap.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::ReadBmpInfo;
using testing::RunProgram;
using testing::TempDir;

// For each program: the executable, the bitmap it writes into the evaluation folder, that bitmap's
// default size, and the exact record of its failure sheet.
struct Program {
  const char* exe;
  const char* bitmap;
  int width, height;
  std::string record;  // the failure sheet for a missing VAR.txt
};

// The two programs draw the heading at different positions and word the VAR.txt message
// differently, FEHLER MIT in one and PROBLEM MIT in the other.
const Program kPrograms[] = {
    {BALLMAP_EXE, "FehlerAnalyse.bmp", 619, 785,
     "text 29.630 71.970 \"Arial\" 16 bold #ff0000 \"FEHLER BEI DER AUSWERTUNG\"\n"
     "text 10.580 118.530 \"Arial\" 16 bold #ff0000 \"FEHLER MIT DER VAR.TXT\"\n"},
    {PLATEWATCH_EXE, "Graphic.bmp", 1059, 529,
     "text 103.720 50.800 \"Arial\" 16 bold #ff0000 \"FEHLER BEI DER AUSWERTUNG\"\n"
     "text 103.720 71.970 \"Arial\" 16 bold #ff0000 \"PROBLEM MIT DER VAR.TXT\"\n"},
};

TEST(Programs, MissingVarFileLeavesTheFailureSheet) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.exe);
    TempDir dir;
    // A stale file under the bitmap's name must be replaced by a fresh 24-bit bitmap, not kept.
    dir.Write(program.bitmap, "an earlier bitmap");
    auto result = RunProgram(program.exe, {"--dir", dir.Path(), "--record", dir / "record.txt"});
    EXPECT_EQ(result.status, 1);
    // A failed run writes nothing to stdout; the cause goes to stderr.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("VAR.txt: not found in the evaluation folder"), std::string::npos)
        << result.err;
    auto info = ReadBmpInfo(dir.Read(program.bitmap));
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.width, program.width);
    EXPECT_EQ(info.height, program.height);
    EXPECT_EQ(info.bits, 24);
    // With VAR.txt missing, the record is nothing but the sheet's two texts.
    EXPECT_EQ(dir.Read("record.txt"), program.record);
  }
}

TEST(Programs, SheetThatCannotBeSavedExitsWithStatusTwo) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.exe);
    TempDir dir;
    // A folder with a file at the bitmap's name makes even the failure sheet unsavable. Exit
    // status 2 marks that case, and the folder's file stays as it was.
    dir.Write(std::string(program.bitmap) + "/inside", "x");
    auto result = RunProgram(program.exe, {"--dir", dir.Path()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("the failure sheet could not be saved"), std::string::npos)
        << result.err;
    EXPECT_EQ(dir.Read(std::string(program.bitmap) + "/inside"), "x");
  }
}

TEST(Programs, WithoutArgumentsTheProgramsOwnFolderIsUsed) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.exe);
    TempDir dir;
    // The program is copied into an empty folder and run with no arguments, so the only folder it
    // can evaluate is the one it lies in.
    fs::path copy = dir.Path() / fs::path(program.exe).filename();
    fs::copy_file(program.exe, copy);
    auto result = RunProgram(copy.native(), {});
    // Status 1 means the folder was evaluated: it has no VAR.txt, and the failure sheet was still
    // saved there.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(ReadBmpInfo(dir.Read(program.bitmap)).valid);
    // Run from the data folder by a new user: the message says where it
    // looked and how to name the right folder.
    const std::string name = fs::path(program.exe).filename().native();
    // The message names the program and the absolute folder it searched, then gives the --dir hint
    // and ends in a newline.
    EXPECT_NE(result.err.find(name + ": VAR.txt: not found in " + dir.Path().native() +
                              ", the program's own folder, which is evaluated when no --dir is "
                              "given; name the folder of the measurement with --dir DIR\n"),
              std::string::npos)
        << result.err;
  }
}

TEST(Programs, DirThatIsNoFolderEndsTheRunBeforeAnyStep) {
  struct Case {
    const char* name;
    std::string dir;  // relative to the temporary folder
    const char* says;
  } cases[] = {
      {"missing", "nothing-here", "does not exist"},
      {"missing parent", "nothing-here/below", "does not exist"},
      {"a file", "file.txt", "is not a folder"},
      {"below a file", "file.txt/below", "does not exist"},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.exe + std::string(" ") + c.name);
      TempDir dir;
      dir.Write("file.txt", "x");
      // This is the absolute path of the named entry, which the message must repeat verbatim.
      const std::string named = (dir / c.dir).native();
      // --json is given so the test can show that no results file is written when the folder is
      // refused.
      auto result = RunProgram(program.exe, {"--dir", named, "--json", dir / "r.json"});
      // Status 2, an empty stdout and a one-line stderr: the run ends before any input is read or
      // any output is made.
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, fs::path(program.exe).filename().native() +
                                ": the evaluation folder " + named + " " + c.says + "\n");
      // Neither the JSON nor a bitmap exists in the temporary folder, so nothing was written.
      EXPECT_FALSE(dir.Has("r.json"));
      EXPECT_FALSE(dir.Has(program.bitmap));
    }
  }
}

// Usage errors exit with 64, and --help and --version exit with 0. Both --measured-at times cross
// a year boundary in UTC: 0000-01-01T00:30+01:00 falls on the last day of year -1, and
// 9999-12-31T23:30-01:00 falls on the first day of year 10000.
TEST(Programs, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // A part of stderr. It is empty for --help and --version, and find matches an empty part at
    // position 0.
    const char* err_part;
  } cases[] = {
      {{"--bogus"}, 64, "unknown argument \"--bogus\""},
      {{"--dpi", "abc"}, 64, "--dpi needs a whole number"},
      {{"--dpi", "0"}, 64, "--dpi needs a whole number"},
      {{"--dir"}, 64, "--dir needs a value"},
      {{"--dir="}, 64, "option --dir needs a folder\n"},
      {{"--json"}, 64, "option --json needs a value\n"},
      {{"--json="}, 64, "option --json needs a file name\n"},
      {{"--json", "--summary"}, 64, "option --json needs a value\n"},
      {{"--json", "a.json", "--json"}, 64, "option --json needs a value\n"},
      {{"--dpi="}, 64, "option --dpi needs a whole number from 10 to 1200, not \"\"\n"},
      {{"--dpi", "-5"}, 64, "option --dpi needs a whole number from 10 to 1200, not \"-5\"\n"},
      {{"--bogus=1"}, 64, "unknown argument \"--bogus=1\"\n"},
      {{"stray"}, 64, "unknown argument \"stray\"\n"},
      {{"--", "--json", "a.json"}, 64, "unknown argument \"--\"\n"},
      {{"--summary", "-x", "--"}, 64, "unknown argument \"-x\"\n"},
      // A time the history could not store in order: its year in UTC is
      // not one of four digits.
      {{"--measured-at", "0000-01-01T00:30:00+01:00"}, 64, "option --measured-at needs"},
      {{"--measured-at", "9999-12-31T23:30:00-01:00"}, 64, "option --measured-at needs"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.exe + std::string(" ") + c.args[0]);
      TempDir dir;
      std::vector<std::string> args = c.args;
      // The temporary folder is named first, so the case's own arguments follow it and any file
      // written by mistake lands where the check below looks. The --dir row therefore ends on a
      // --dir without a value.
      args.insert(args.begin(), {"--dir", dir.Path()});
      auto result = RunProgram(program.exe, args);
      EXPECT_EQ(result.status, c.status);
      EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
      // No bitmap exists, so a bad command line ended the run before the failure sheet was drawn.
      EXPECT_FALSE(dir.Has(program.bitmap));
    }
  }
}

// A typo of an option gets the nearest one named, in every program, with
// nothing run; an argument near to no option gets no guess.
TEST(Programs, TypoOfAnOptionNamesTheNearest) {
  const struct {
    const char* exe;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {BALLMAP_EXE, {"--anotate"}, "unknown argument \"--anotate\"; did you mean --annotate?"},
      {BALLMAP_EXE, {"-dir", "x"}, "unknown argument \"-dir\"; did you mean --dir?"},
      {BALLMAP_EXE, {"--histroy", "h.db"}, "unknown argument \"--histroy\"; did you mean --history?"},
      {PLATEWATCH_EXE, {"--sumary"}, "unknown argument \"--sumary\"; did you mean --summary?"},
      {PLATEWATCH_EXE, {"--measured_at", "2026-03-01"},
       "unknown argument \"--measured_at\"; did you mean --measured-at?"},
      {PLATEWATCH_EXE, {"--strikt"}, "unknown argument \"--strikt\"; did you mean --strict?"},
      {PLATEWATCH_EXE, {"--bogus"}, "unknown argument \"--bogus\""},
      {TREND_EXE, {"--histroy", "h.db"}, "unknown argument \"--histroy\"; did you mean --history?"},
      {TREND_EXE, {"--history", "h.db", "--sinse", "2026-01-01"},
       "unknown argument \"--sinse\"; did you mean --since?"},
      {TREND_EXE, {"--history", "h.db", "-html", "t.html"},
       "unknown argument \"-html\"; did you mean --html?"},
      {HISTORY_EXE, {"--histroy", "h.db", "list"},
       "unknown argument \"--histroy\"; did you mean --history?"},
      {HISTORY_EXE, {"--history", "h.db", "lsit"}, "unknown argument \"lsit\"; did you mean list?"},
      {HISTORY_EXE, {"--history", "h.db", "export", "--jsn", "x.json"},
       "unknown argument \"--jsn\"; did you mean --json?"},
      {HISTORY_EXE, {"--history", "h.db", "list", "--machin", "CMM-2"},
       "unknown argument \"--machin\"; did you mean --machine?"},
  };
  for (const auto& c : cases) {
    const std::string program = fs::path(c.exe).filename().native();
    SCOPED_TRACE(program + " " + c.args[0]);
    TempDir dir;
    std::vector<std::string> args = c.args;
    // Only ballmap and platewatch take --dir; the other two programs get the case's arguments
    // unchanged.
    if (program == "ballmap" || program == "platewatch") {
      args.insert(args.begin(), {"--dir", dir.Path()});
    }
    auto result = RunProgram(c.exe, args);
    EXPECT_EQ(result.status, 64);
    // stderr must be exactly the message followed by a hint to --help. The message carries a guess
    // only in the rows that expect one.
    EXPECT_EQ(result.err,
              program + ": " + c.err + "\nTry '" + program + " --help'.\n");
    // The folder is still empty, so the typo stopped the program before any evaluation or output.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

TEST(Programs, ARepeatedOptionTakesItsLastValueInEitherSpelling) {
  TempDir dir;
  // The first --dir names a missing folder and --dpi 50 comes first. If either first value won,
  // the run would exit 2 for the missing folder or save a smaller bitmap.
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", (dir / "none").native(), "--dpi", "50",
                                            "--dir=" + dir.Path().native(), "--dpi=300"});
  // Status 1 shows that the existing but empty folder was used: it lacks VAR.txt, so the failure
  // sheet was saved.
  EXPECT_EQ(result.status, 1) << result.err;
  // 3309 is the width at 300 dpi, as DpiSetsTheBitmapSize checks.
  EXPECT_EQ(ReadBmpInfo(dir.Read("Graphic.bmp")).width, 3309);
}

TEST(Programs, DpiSetsTheBitmapSize) {
  TempDir dir;
  auto result = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--dpi", "300"});
  EXPECT_EQ(result.status, 1);
  auto info = ReadBmpInfo(dir.Read("Graphic.bmp"));
  // This is about 3.125 times the default 1059 by 529, rounded.
  EXPECT_EQ(info.width, 3309);
  EXPECT_EQ(info.height, 1653);
  // 300 dots per inch divided by 0.0254 m per inch gives 11811.02 pixels per metre, stored as
  // 11811.
  EXPECT_EQ(info.pixels_per_metre, 11811u);
}

}  // namespace
}  // namespace ballplate
