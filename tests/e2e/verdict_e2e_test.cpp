// The verdict at the point of use: the decision rule through the programs,
// --verdict-exit, ballmap's distances, the plate's temperature, and the lab's
// configuration under the environment and the command line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CopyExample;
using testing::Crlf;
using testing::RunProgram;
using testing::TempDir;
using testing::VarText;

// Runs platewatch and ballmap against small hand-made or example folders and checks how pass or
// fail is decided and reported. Each test writes VAR.txt, NOM.txt and MESSDATA.txt (or copies an
// example), runs the executable with --json and often --verdict-exit, then compares the per-pair
// decisions, the overall verdict, the exit status and the JSON record. The ballmap test recomputes
// all 300 sphere distances from the input files and applies the guard-band rule itself. The
// LabConfig tests check the precedence of a TOML file, environment variables and command-line
// options, and the error messages for a bad configuration.
json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Three spheres in pair mode, 100, 200 and 100 mm apart; A = 2.5, K so
// large that the permitted error is 2.5 µm at every length.
void WritePairFolder(const TempDir& dir, const std::vector<std::string>& messdata) {
  // With K = 1E12 the length term L/K is negligible, so each pair's permitted error is 2.5 µm
  // whatever its length.
  dir.Write("VAR.txt", VarText({{2, "3"}, {13, "2.5"}, {14, "1E12"}, {20, ""}, {21, "1"}}));
  dir.Write("NOM.txt", Crlf({"100", "200", "100"}));
  // MESSDATA.txt starts with these two header lines, followed by one "I,J,DIST" line per pair.
  std::vector<std::string> lines = {"MESSDATA", "I,J,DIST"};
  lines.insert(lines.end(), messdata.begin(), messdata.end());
  dir.Write("MESSDATA.txt", Crlf(lines));
}

TEST(Verdict, PairsJudgedAndTheExitStatusTellsTheVerdict) {
  struct Case {
    std::vector<std::string> messdata;  // deviations 1.9 / 2.2 / ...
    std::vector<std::string> uncertainty;
    std::vector<std::string> decisions;
    std::string verdict;
    // With --verdict-exit the expected status is 0 for "conforms", 4 for "does-not-conform" and 5
    // for "inconclusive".
    int exit_status;  // with --verdict-exit
  } cases[] = {
      {{"1,2,100.0019", "1,3,200.0022", "2,3,100.0018"}, {"--uncertainty", "0.5"},
       {"conforms", "inconclusive", "conforms"}, "inconclusive", 5},
      {{"1,2,100.0028", "1,3,199.9969", "2,3,100.0019"}, {"--uncertainty", "0.5"},
       {"inconclusive", "does-not-conform", "conforms"}, "does-not-conform", 4},
      {{"1,2,100.0019", "1,3,200.0022", "2,3,100.0025"}, {},
       {"conforms", "conforms", "conforms"}, "conforms", 0},
      {{"1,2,100.0019", "1,3,200.0028", "2,3,100.0025"}, {},
       {"conforms", "does-not-conform", "conforms"}, "does-not-conform", 4},
  };
  for (const Case& c : cases) {
    // Labels each case by its second pair line and the uncertainty, if any.
    SCOPED_TRACE(c.messdata[1] + (c.uncertainty.empty() ? "" : " U " + c.uncertainty[1]));
    TempDir dir;
    WritePairFolder(dir, c.messdata);
    std::vector<std::string> args = {"--dir", dir.Path(), "--json", dir / "r.json", "--csv",
                                     dir / "r.csv", "--verdict-exit"};
    args.insert(args.end(), c.uncertainty.begin(), c.uncertainty.end());
    const auto result = RunProgram(PLATEWATCH_EXE, args);
    EXPECT_EQ(result.status, c.exit_status) << result.err;
    EXPECT_TRUE(dir.Has("Graphic.bmp"));  // the report is saved whatever the verdict
    const json doc = ReadJson(dir / "r.json");
    EXPECT_EQ(doc["exit_status"], c.exit_status);
    const json& decision = doc["results"]["decision"];
    EXPECT_EQ(decision["verdict"], c.verdict);
    // Giving --uncertainty selects the guard-band rule; without it the rule is simple acceptance.
    EXPECT_EQ(decision["rule"], c.uncertainty.empty() ? "simple-acceptance" : "guard-band");
    std::vector<std::string> decisions;
    for (const json& pair : doc["results"]["pairs"]) decisions.push_back(pair["decision"]);
    EXPECT_EQ(decisions, c.decisions);
    // The CSV's decision column says the same, row by row.
    std::istringstream csv(dir.Read("r.csv"));
    std::string row;
    // The header row must contain the decision column among its identity columns.
    std::getline(csv, row);
    EXPECT_NE(row.find(",within,decision,machine,plate,measured_at,measured_at_source"),
              std::string::npos)
        << row;
    // The CSV rows after the header must carry the decisions in the same order as the JSON pairs.
    for (const std::string& expected : c.decisions) {
      std::getline(csv, row);
      EXPECT_NE(row.find("," + expected + ","), std::string::npos) << row;
    }
  }
}

// --verdict-exit passes a report only on a verdict of "conforms" from input
// that did not warn: no verdict, or a verdict on suspicious input, is 5.
TEST(Verdict, NoVerdictOrAWarningIsNoPass) {
  struct Case {
    std::map<int, std::string> var;
    std::vector<std::string> messdata;
    const char* says;
  } cases[] = {
      {{{2, "3"}, {13, "1.5"}, {14, "2E12"}, {20, ""}, {21, "1"}},
       {"1,2,100.001", "1,3,200.001", "2,3,100.001"}, "no verdict"},
      {{{2, "3"}, {13, "-5"}, {14, "400"}, {20, ""}, {21, "1"}},
       {"1,2,100.001", "1,3,200.001", "2,3,100.001"}, "no verdict"},
      {{{2, "3"}, {13, "1.5"}, {14, "-400"}, {20, ""}, {21, "1"}},
       {"1,2,100.001", "1,3,200.001", "2,3,100.001"}, "no verdict"},
      // Pair lines that name other spheres than the sequence: a warning.
      {{{2, "3"}, {13, "1.5"}, {14, "400"}, {20, ""}, {21, "1"}},
       {"1,2,100.001", "1,4,200.001", "2,3,100.001"}, "rests on input that warned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says + std::string(" ") + c.messdata[1]);
    TempDir dir;
    dir.Write("VAR.txt", VarText(c.var));
    dir.Write("NOM.txt", Crlf({"100", "200", "100"}));
    std::vector<std::string> lines = {"MESSDATA", "I,J,DIST"};
    lines.insert(lines.end(), c.messdata.begin(), c.messdata.end());
    dir.Write("MESSDATA.txt", Crlf(lines));
    const auto result =
        RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json", dir / "r.json", "--verdict-exit"});
    EXPECT_EQ(result.status, 5) << result.err;
    // The stderr line names the option, the status and the reason, and the bitmap and JSON are
    // still written.
    EXPECT_NE(result.err.find("--verdict-exit: exit status 5: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(dir.Has("Graphic.bmp"));
    EXPECT_EQ(ReadJson(dir / "r.json")["exit_status"], 5);
  }
}

// Steel (11.5 µm/(m·K)) at 21 °C is 4.6 µm longer over 400 mm than at 20 °C.
TEST(Verdict, PlateTemperatureTakesLengthsBackToTwentyDegrees) {
  TempDir dir;
  // A single pair 400 mm apart, with permitted error 1 + L/1000 µm.
  dir.Write("VAR.txt", VarText({{2, "2"}, {13, "1"}, {14, "1000"}, {20, ""}, {21, "1"}}));
  dir.Write("NOM.txt", Crlf({"400"}));
  dir.Write("MESSDATA.txt", Crlf({"MESSDATA", "I,J,DIST", "1,2,400.0046"}));
  auto plain = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json", dir / "a.json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Without a temperature the 4.6 µm excess is reported as it was measured, and the JSON's
  // temperature entry is null.
  EXPECT_EQ(plain.out, "1 TO 2 = 4.6\n");
  EXPECT_TRUE(ReadJson(dir / "a.json")["results"]["temperature"].is_null());
  auto warm = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--json", dir / "b.json",
                                          "--plate-temperature", "21", "--plate-cte", "11.5"});
  ASSERT_EQ(warm.status, 0) << warm.err;
  // The factor 1 - 11.5e-6 * (21 - 20) shortens 400.0046 mm by about 0.0046 mm, so the deviation
  // prints as 0.
  EXPECT_EQ(warm.out, "1 TO 2 = 0\n");
  const json temperature = ReadJson(dir / "b.json")["results"]["temperature"];
  EXPECT_DOUBLE_EQ(temperature["factor"].get<double>(), 1 - 11.5e-6);
  EXPECT_EQ(temperature["plate_temperature_c"], 21);
  // A temperature without the coefficient is refused: it would change nothing.
  auto half = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--plate-temperature", "21"});
  // The refusal comes with exit status 64.
  EXPECT_EQ(half.status, 64);
  EXPECT_NE(half.err.find("--plate-temperature needs the plate's expansion coefficient"),
            std::string::npos);
}

// The 300 distances between the example plate's 25 spheres, computed here
// from the files themselves.
TEST(Verdict, BallmapJudgesTheDistancesBetweenAllSpheres) {
  TempDir dir;
  CopyExample("ballmap", dir.Path());
  auto result = RunProgram(BALLMAP_EXE, {"--dir", dir.Path(), "--json", dir / "r.json",
                                         "--uncertainty", "0.3+L/2000", "--verdict-exit"});
  const json distances = ReadJson(dir / "r.json")["results"]["distances"];
  // Positions are kept in long double so that the test's reference distances lose less precision
  // than the program's value is allowed to differ by.
  std::map<int, std::pair<long double, long double>> nominal, measured;
  {
    std::istringstream in(dir.Read("NOMINAL.TXT"));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      int sphere = 0;
      double x = 0, y = 0;
      if (n >= 10 && std::sscanf(line.c_str(), "%d;%lf;%lf", &sphere, &x, &y) == 3) {
        nominal[sphere] = {x, y};
      }
    }
    std::istringstream meas(dir.Read("MEAS_POS.txt"));
    // MEAS_POS.txt has one "x;y" line per sphere, numbered by order from 1.
    for (int sphere = 1; std::getline(meas, line); ++sphere) {
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf;%lf", &x, &y), 2);
      measured[sphere] = {x, y};
    }
  }
  ASSERT_EQ(nominal.size(), 25u);
  // 25 spheres give 25 * 24 / 2 = 300 pairs.
  ASSERT_EQ(distances["count"], 300);
  ASSERT_EQ(distances["pairs"].size(), 300u);
  size_t k = 0, outside = 0, not_conforming = 0;
  double largest_use = 0;
  for (int i = 1; i <= 25; ++i) {
    // Pairs are listed with i ascending and then j ascending, so k walks the JSON array in that
    // order: (1,2), (1,3), ..., (24,25).
    for (int j = i + 1; j <= 25; ++j, ++k) {
      const json& pair = distances["pairs"][k];
      ASSERT_EQ(pair["i"], i);
      ASSERT_EQ(pair["j"], j);
      const long double nom = std::hypot(nominal[j].first - nominal[i].first,
                                         nominal[j].second - nominal[i].second);
      const long double meas = std::hypot(measured[j].first - measured[i].first,
                                          measured[j].second - measured[i].second);
      const double deviation = static_cast<double>(1000 * (meas - nom));
      // The permitted error here is 1.5 + L/400 µm, and u repeats the --uncertainty formula 0.3 +
      // L/2000.
      const double permitted = 1.5 + static_cast<double>(nom) / 400;
      const double u = 0.3 + static_cast<double>(nom) / 2000;
      EXPECT_NEAR(pair["nominal_mm"].get<double>(), static_cast<double>(nom), 1e-9);
      EXPECT_NEAR(pair["deviation_um"].get<double>(), deviation, 1e-5);
      EXPECT_NEAR(pair["permitted_um"].get<double>(), permitted, 1e-9);
      // For L = 100 mm: permitted 1.75 and u 0.35, so the pair conforms up to 1.4 µm, is
      // inconclusive up to 2.1 µm and does not conform beyond that.
      const std::string expected = std::fabs(deviation) <= permitted - u   ? "conforms"
                                   : std::fabs(deviation) <= permitted + u ? "inconclusive"
                                                                           : "does-not-conform";
      EXPECT_EQ(pair["decision"], expected) << i << " TO " << j;
      outside += std::fabs(deviation) > permitted;
      not_conforming += expected == "does-not-conform";
      // Utilisation is the largest ratio of |deviation| to permitted error; 0.8 is reported as 80
      // %.
      largest_use = std::max(largest_use, std::fabs(deviation) / permitted);
    }
  }
  EXPECT_EQ(distances["outside"].size(), outside);
  EXPECT_EQ(distances["decision"]["does_not_conform"], not_conforming);
  EXPECT_NEAR(distances["utilisation_percent"].get<double>(), 100 * largest_use, 1e-3);
  // Only a "does-not-conform" pair is expected to change the status here, giving 4; otherwise it
  // must be 0.
  EXPECT_EQ(result.status, not_conforming > 0 ? 4 : 0) << result.err;
}

// file < environment < command line; each setting's source is stated.
TEST(LabConfig, FileThenEnvironmentThenCommandLine) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  // The file sets machine, plate and uncertainty; each case overrides some of them.
  dir.Write("lab.toml",
            "# the lab's settings\nmachine = \"CMM-file\"\nplate = \"P-7\"\n"
            "uncertainty = 0.25\nverdict_exit = false\n");
  struct Case {
    std::vector<std::string> env, args;
    std::string machine, machine_source, plate_source;
  } cases[] = {
      {{}, {"--config", (dir / "lab.toml").string()}, "CMM-file", (dir / "lab.toml").string(),
       (dir / "lab.toml").string()},
      {{"BALLPLATE_CONFIG=" + (dir / "lab.toml").string(), "BALLPLATE_MACHINE=CMM-env"},
       {},
       "CMM-env",
       "environment BALLPLATE_MACHINE",
       (dir / "lab.toml").string()},
      {{"BALLPLATE_CONFIG=" + (dir / "lab.toml").string(), "BALLPLATE_MACHINE=CMM-env"},
       {"--machine", "CMM-cli", "--plate", "P-8"},
       "CMM-cli",
       "command line",
       "command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    std::vector<std::string> args = {"--dir", dir.Path(), "--json", dir / "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = RunProgram(PLATEWATCH_EXE, args, c.env);
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = ReadJson(dir / "r.json");
    EXPECT_EQ(doc["identity"]["machine"], c.machine);
    EXPECT_EQ(doc["settings"]["machine"], c.machine_source);
    EXPECT_EQ(doc["settings"]["plate"], c.plate_source);
    // No case overrides the uncertainty, so it must always come from the file and be reported as
    // the text "0.25".
    EXPECT_EQ(doc["settings"]["uncertainty"], (dir / "lab.toml").string());
    EXPECT_EQ(doc["results"]["decision"]["uncertainty"], "0.25");
    // With no measurement time given, the file time of MESSDATA.txt is used.
    EXPECT_EQ(doc["identity"]["measured_at_source"], "time of MESSDATA.txt");
  }
}

TEST(LabConfig, WhatIsWrongIsNamedWithFileLineAndKey) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  struct Case {
    std::string content, message;
  } cases[] = {
      {"machine = \"M\"\nmachin = \"x\"\n", "lab.toml:2: unknown key \"machin\""},
      {"\n\nannotate = \"yes\"\n", "lab.toml:3: the key \"annotate\" needs true or false"},
      {"dpi = 5\n", "lab.toml:1: dpi: option --dpi needs a whole number from 10 to 1200"},
      {"uncertainty = \"0.4+L\"\n", "lab.toml:1: uncertainty: option --uncertainty"},
      {"plate_temperature = 21.5\n", "--plate-temperature needs the plate's expansion"},
      {"[ballmap]\nmachine = \"M\"\n", "lab.toml:1: unknown key \"ballmap\""},
      {"machine = \"M\n", "lab.toml:1: not a TOML file"},
      {"# " + std::string((1 << 20) + 1, 'x') + "\n",
       "lab.toml: the configuration file is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dir.Write("lab.toml", c.content);
    const auto result =
        RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--config", dir / "lab.toml"});
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(dir.Has("Graphic.bmp"));
  }
  // A folder or a named pipe is no configuration: refused, not waited for.
  fs::create_directory(dir / "folder.toml");
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  for (const char* name : {"folder.toml", "pipe.toml"}) {
    // Opening a FIFO for reading blocks until a writer appears, so the run is limited to 20
    // seconds. A hang then fails the test instead of stalling it.
    testing::RunLimits limits;
    limits.seconds = 20;
    const auto refused =
        RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path(), "--config", dir / name}, {}, limits);
    EXPECT_EQ(refused.status, 64) << name;
    EXPECT_NE(refused.err.find(std::string(name) + ": the configuration file is not a regular file"),
              std::string::npos)
        << refused.err;
  }
  // A configuration named only through the environment that does not exist is refused as well, not
  // ignored.
  const auto missing = RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path()},
                                  {"BALLPLATE_CONFIG=" + (dir / "none.toml").string()});
  EXPECT_EQ(missing.status, 64);
  EXPECT_NE(missing.err.find("none.toml: the configuration file cannot be read"),
            std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace ballplate
