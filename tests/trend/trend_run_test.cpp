#include "trend_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

#include "fake_history.h"
#include "test_support.h"

namespace ballplate::trend {
namespace {

using ballplate::testing::TempDir;
using ballplate::testing::ReadFile;
using testing::Day;
using testing::FakeHistory;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Runs the program on `history` opened as "lab.db"; any other name is no history.
Outcome RunTrend(const FakeHistory& history, const std::vector<std::string>& args,
            const char* env = nullptr) {
  HistoryAccess access{
      [&](const std::string& location) -> std::unique_ptr<history::HistoryStore> {
        if (location != "lab.db") throw history::HistoryError(location, "there is no such history");
        return std::make_unique<FakeHistory>(history);
      },
      [](const std::string& location) { return location; }};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  o.status = TrendMain(args, env, access, out, err);
  o.out = Drain(out);
  o.err = Drain(err);
  return o;
}

// M drifts upwards by 0.3 µm a week after a baseline of 20 checks in control.
FakeHistory Drifting() {
  FakeHistory h;
  for (int week = 0; week < 30; ++week) {
    history::CheckFigures& f = h.Add("M", "platewatch", Day(1 + week * 2)).figures;
    const double noise = week % 2 ? 0.2 : -0.2;
    f.largest_deviation_um = 2 + noise + (week >= 20 ? 0.3 * (week - 19) : 0);
    f.utilisation_percent = 30 + 10 * noise;
  }
  return h;
}

TEST(TrendRun, ExitStatusTellsWhetherAnythingSignalled) {
  const FakeHistory h = Drifting();
  // In control up to the drift.
  Outcome calm = RunTrend(h, {"--history", "lab.db", "--until", Day(39)});
  EXPECT_EQ(calm.status, kNoSignal) << calm.err;
  EXPECT_EQ(calm.out, "");
  EXPECT_EQ(calm.err, "");

  // The drift: points beyond the limits and the EWMA; the history also
  // comes from the environment.
  Outcome drift = RunTrend(h, {}, "lab.db");
  EXPECT_EQ(drift.status, kSignal) << drift.err;
  EXPECT_EQ(drift.out,
            "signal  M platewatch: above its control limits since 2026-02-15 (largest-deviation, "
            "beyond-limits); last check 2026-03-03, 32.0 %\n");
  // Each signal behind the status line with --signals.
  drift = RunTrend(h, {"--signals"}, "lab.db");
  EXPECT_NE(drift.out.find("M  2026-02-19T08:00:00Z  largest-deviation  ewma  3.4\n"), std::string::npos)
      << drift.out;
  EXPECT_EQ(drift.out.find("M  2026-02-19T08:00:00Z  utilisation"), std::string::npos);
  // --history wins over the environment.
  EXPECT_EQ(RunTrend(h, {"--history", "other.db"}, "lab.db").status, kTrendError);
}

TEST(TrendRun, HistoryThatCannotBeReadIsOneClearError) {
  Outcome o = RunTrend(Drifting(), {"--history", "gone.db"});
  EXPECT_EQ(o.status, kTrendError);
  EXPECT_EQ(o.err, "ballplate-trend: gone.db: there is no such history\n");
  EXPECT_EQ(o.out, "");

  // A machine that the history does not know is no machine in control.
  o = RunTrend(Drifting(), {"--history", "lab.db", "--machine", "CMM-3", "--program", "ballmap"});
  EXPECT_EQ(o.status, kTrendError);
  EXPECT_EQ(o.err, "ballplate-trend: history lab.db: no checks of machine \"CMM-3\" of ballmap\n");
  // A window without checks is no signal, but said.
  o = RunTrend(Drifting(), {"--history", "lab.db", "--since", "2027-01-01"});
  EXPECT_EQ(o.status, kNoSignal);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "no-data  M platewatch: no checks since 2027-01-01; last check 2026-03-03, 32.0 %\n");
}

TEST(TrendRun, UnusableArgumentsAreRefused) {
  const FakeHistory h = Drifting();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no history: give --history DB or set BALLPLATE_HISTORY"},
      {{"--history", "lab.db", "--since", "yesterday"},
       "option --since needs an ISO 8601 time, not \"yesterday\""},
      {{"--history", "lab.db", "--since", "2026-02-01", "--until", "2026-01-01"},
       "--since is later than --until"},
      {{"--history", "lab.db", "--baseline", "1"},
       "option --baseline needs a whole number of at least 2, not \"1\""},
      {{"--history", "lab.db", "--baseline", "5", "--baseline-since", "2026-01-01"},
       "--baseline and --baseline-since/--baseline-until exclude each other"},
      {{"--history", "lab.db", "--lambda", "0"},
       "option --lambda needs a number above 0 and at most 1, not \"0\""},
      {{"--history", "lab.db", "--ewma-l", "-3"}, "option --ewma-l needs a number above 0, not \"-3\""},
      {{"--history", "lab.db", "--pair", "4-4"},
       "option --pair needs two sphere numbers I-J with 1 <= I < J <= 2147483647, not \"4-4\""},
      {{"--history", "lab.db", "--pair", "1-2147483648"},
       "option --pair needs two sphere numbers I-J with 1 <= I < J <= 2147483647, not "
       "\"1-2147483648\""},
      {{"--history", "lab.db", "--sphere", "x"},
       "option --sphere needs a sphere number from 1 to 2147483647, not \"x\""},
      // Beyond what a history stores as an integer: refused here alike for
      // both stores, not by one of them.
      {{"--history", "lab.db", "--sphere", "2147483648"},
       "option --sphere needs a sphere number from 1 to 2147483647, not \"2147483648\""},
      {{"--history", "lab.db", "--sphere", "9223372036854775807"},
       "option --sphere needs a sphere number from 1 to 2147483647, not \"9223372036854775807\""},
      // A value in Latin-1 is quoted as UTF-8, its control characters shown.
      {{"--history", "lab.db", "--program", "ball\xE4\x1B[2J"},
       "option --program needs ballmap or platewatch, not \"ball\xC3\xA4\\x1B[2J\""},
      {{"--history", "lab.db", "--program", "ballpark"},
       "option --program needs ballmap or platewatch, not \"ballpark\""},
      {{"--history", "lab.db", "--dpi", "5"}, "option --dpi needs a whole number from 10 to 1200, not \"5\""},
      {{"--history", "lab.db", "--csv", "a.out", "--json", "./a.out"}, "--csv and --json name the same file"},
      {{"--history", "lab.db", "--html", "./lab.db"}, "the history and --html name the same file"},
      {{"--history", "lab.db", "extra"}, "unknown argument \"extra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome o = RunTrend(h, c.args);
    EXPECT_EQ(o.status, kTrendUsageError);
    EXPECT_EQ(o.err, "ballplate-trend: " + c.message + "\nTry 'ballplate-trend --help'.\n");
    EXPECT_EQ(o.out, "");
  }
  // The largest sphere numbers are taken; a pair that no check holds is
  // refused with those that exist (a sphere of ballmap, with no ballmap
  // check in the selection, is not looked for).
  const Outcome largest = RunTrend(h, {"--history", "lab.db", "--sphere", "2147483647", "--pair",
                                       "2147483646-2147483647"});
  EXPECT_EQ(largest.status, kTrendUsageError);
  EXPECT_EQ(largest.err,
            "ballplate-trend: --pair 2147483646-2147483647: no platewatch check of the selection "
            "holds that pair; they hold no pair results\n");
  EXPECT_EQ(RunTrend(h, {"--unknown"}).status, kTrendUsageError);
  Outcome help = RunTrend(h, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--baseline-since TIME"), std::string::npos);
}

TEST(TrendRun, WritesEveryOutputAndFailsOnOneThatCannotBeWritten) {
  TempDir dir;
  const FakeHistory h = Drifting();
  const std::string csv = (dir / "t.csv").string(), json = (dir / "t.json").string(),
                    html = (dir / "t.html").string(), svg = (dir / "t.svg").string();
  Outcome o = RunTrend(h, {"--history", "lab.db", "--signals", "--since", Day(41), "--csv", csv,
                           "--json", json, "--html", html, "--svg", svg});
  EXPECT_EQ(o.status, kSignal) << o.err;

  // The CSV: a header and the ten checks of the window, their signals last.
  const std::string table = ballplate::testing::ReadFile(csv);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 11);
  EXPECT_EQ(table.substr(0, table.find("\r\n")),
            "machine,program,plate,measured_at,evaluated_at,folder,outcome,exit_status,"
            "failure_message,failure_cause,utilisation_percent,largest_deviation_um,mean_deviation_um,"
            "slope_um_per_m,slope_offset_um,slope_standard_error_um_per_m,largest_form_um,"
            "pairs_outside,pair_count,scale_x_um_per_m,scale_x_uncertainty_um_per_m,"
            "scale_y_um_per_m,scale_y_uncertainty_um_per_m,squareness_urad,"
            "squareness_uncertainty_urad,signals");
  EXPECT_NE(table.find("M,platewatch,,2026-02-13T08:00:00Z,"), std::string::npos);
  EXPECT_NE(table.find("largest-deviation:beyond-limits; largest-deviation:two-of-three; largest-deviation:ewma"), std::string::npos);

  // The JSON: limits from the 20 checks before the window, points of the window.
  const nlohmann::json j = nlohmann::json::parse(ballplate::testing::ReadFile(json));
  EXPECT_EQ(j["program"], "ballplate-trend");
  EXPECT_EQ(j["baseline"]["checks"], 20);
  const auto& chart = j["machines"][0]["charts"][1];
  EXPECT_EQ(chart["figure"], "largest-deviation");
  EXPECT_DOUBLE_EQ(chart["centre"].get<double>(), 2);
  EXPECT_NEAR(chart["mean_moving_range"].get<double>(), 0.4, 1e-12);
  EXPECT_EQ(chart["points"].size(), 10u);
  EXPECT_EQ(j["machines"][0]["checks"].size(), 10u);
  // A status line, then a line per signal.
  EXPECT_EQ(o.out.rfind("signal  M platewatch: ", 0), 0u) << o.out;
  size_t lines = std::count(o.out.begin(), o.out.end(), '\n');
  EXPECT_EQ(j["signal_count"].get<size_t>(), lines - 1);
  EXPECT_EQ(j["machines"][0]["status"], "signal");
  EXPECT_EQ(j["machines"][0]["finding"]["figure"], "largest-deviation");

  const std::string page = ballplate::testing::ReadFile(html);
  for (const char* fetch : {"src=", "url(", "@import"}) {  // nothing to fetch
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
  // Links lead within the page alone.
  for (size_t at = 0; (at = page.find("href=", at)) != std::string::npos; ++at) {
    EXPECT_EQ(page.substr(at, 7), "href=\"#");
  }
  EXPECT_NE(page.find("<svg class=\"individuals\""), std::string::npos);
  EXPECT_NE(ballplate::testing::ReadFile(svg).find("Machine M"), std::string::npos);

  // An output into a folder that is not there: the others are written, status 2.
  const std::string bad = (dir / "missing" / "t.json").string();
  Outcome failed = RunTrend(h, {"--history", "lab.db", "--json", bad, "--csv", csv});
  EXPECT_EQ(failed.status, kTrendError);
  EXPECT_EQ(failed.err.rfind("ballplate-trend: " + bad + ": ", 0), 0u) << failed.err;
}

// A machine's name can neither forge a signal line nor steer the terminal
// that shows the lines: its control characters are shown as \xNN, also in
// the messages on stderr.
TEST(TrendRun, NamesCannotForgeSignalLines) {
  const std::string forger =
      "CMM-7\x1B]0;x\x07\nCMM-1  2026-03-02T07:15:00Z  utilisation  beyond-limits  250.0";
  FakeHistory h = Drifting();
  for (int week = 0; week < 30; ++week) {
    history::StoredCheck& check = h.Add(forger, "platewatch", Day(1 + week * 2));
    check.figures.largest_deviation_um = week == 29 ? 9 : 2 + (week % 2 ? 0.2 : -0.2);
  }
  const Outcome o = RunTrend(h, {"--history", "lab.db", "--signals"});
  EXPECT_EQ(o.status, kSignal) << o.err;
  const std::string shown =
      "CMM-7\\x1B]0;x\\x07\\x0ACMM-1  2026-03-02T07:15:00Z  utilisation  beyond-limits  250.0";
  // Exactly the genuine lines: the two status lines, M's drift, and the
  // forger's last check.
  size_t forged = 0, drift = 0, lines = 0, status = 0;
  bool last = false;
  std::istringstream out(o.out);
  for (std::string line; std::getline(out, line); ++lines) {
    if (line.rfind(shown + "  2026-", 0) == 0) ++forged;
    if (line.rfind("M  ", 0) == 0) ++drift;
    if (line.rfind("signal  " + shown + " platewatch: ", 0) == 0 ||
        line.rfind("signal  M platewatch: ", 0) == 0) {
      ++status;
    }
    last = last || line.rfind(shown + "  2026-03-03T08:00:00Z  largest-deviation  ", 0) == 0;
  }
  EXPECT_TRUE(last) << o.out;
  EXPECT_GT(drift, 0u) << o.out;
  EXPECT_EQ(status, 2u) << o.out;
  EXPECT_EQ(forged + drift + status, lines) << o.out;
  EXPECT_EQ(o.out.find_first_of("\x1B\x07"), std::string::npos);

  // The selection that names nothing, quoted on stderr.
  const Outcome none = RunTrend(h, {"--history", "lab.db", "--machine", "X\x1B]0;y\x07\nZ"});
  EXPECT_EQ(none.status, kTrendError);
  EXPECT_EQ(none.err, "ballplate-trend: history lab.db: no checks of machine \"X\\x1B]0;y\\x07\\x0AZ\"\n");

  // A row left out for its time names the forger as it names it above; the
  // web page holds no control character either.
  h.Add(forger, "platewatch", "yesterday");
  TempDir dir;
  const std::string page = (dir / "t.html").string();
  const Outcome unreadable = RunTrend(h, {"--history", "lab.db", "--html", page});
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("CMM-7\\x1B]0;x\\x07"), std::string::npos);
  EXPECT_EQ(html.find_first_of(std::string("\x1B\x07\0", 3)), std::string::npos);
  EXPECT_EQ(unreadable.err.find_first_of("\x1B\x07"), std::string::npos);
  EXPECT_NE(unreadable.err.find("(" + shown + ", platewatch): measured_at \"yesterday\""),
            std::string::npos)
      << unreadable.err;
  EXPECT_EQ(std::count(unreadable.err.begin(), unreadable.err.end(), '\n'), 1);
}

// A text of the history that starts as a formula is written as text; a
// negative number stays a number.
TEST(TrendRun, CsvTextsAreNeverFormulas) {
  TempDir dir;
  FakeHistory h;
  const char* names[] = {"=HYPERLINK(\"http://x\")", "+1", "-2", "@SUM(A1)", "\tTab", "\rCr", "CMM-1"};
  for (const char* name : names) {
    for (int week = 0; week < 3; ++week) {
      history::StoredCheck& check = h.Add(name, "platewatch", Day(1 + week));
      check.figures.slope_um_per_m = -1.5;
    }
  }
  const std::string csv = (dir / "t.csv").string();
  const Outcome o = RunTrend(h, {"--history", "lab.db", "--csv", csv});
  ASSERT_NE(o.status, kTrendError) << o.err;
  const std::string table = ballplate::testing::ReadFile(csv);
  for (const char* start : {"\"'=HYPERLINK(\"\"http://x\"\")\",platewatch,", "\"'+1\",platewatch,",
                            "\"'-2\",platewatch,", "\"'@SUM(A1)\",platewatch,",
                            "\"'\tTab\",platewatch,", "\"'\rCr\",platewatch,", "\nCMM-1,platewatch,"}) {
    EXPECT_NE(table.find(start), std::string::npos) << start << "\n" << table;
  }
  EXPECT_NE(table.find(",-1.5,"), std::string::npos) << table;
  EXPECT_EQ(table.find("'-1.5"), std::string::npos) << table;
}

// platewatch's deviations are single precision, kept in the history as the
// doubles they convert to: the CSV and the JSON write the shortest text of
// the float (2.21), other figures the shortest text of their double.
TEST(TrendRun, SinglePrecisionFiguresAreWrittenAsTheirFloatsShortestText) {
  TempDir dir;
  FakeHistory h;
  const float deviations[] = {2.21f, 0.55f, 1.7f};
  for (int week = 0; week < 3; ++week) {
    history::StoredCheck& check = h.Add("M", "platewatch", Day(1 + week));
    check.figures.largest_deviation_um = deviations[week];
    check.figures.mean_deviation_um = double{0.55f};  // computed in double: kept as it is
    h.pairs[{1, 2}].emplace_back(check.id, -deviations[week]);
  }
  // A value that no float gives (written by hand) keeps its double's text.
  h.Add("M", "platewatch", Day(4)).figures.largest_deviation_um = 2.2100000000000004;
  // ballmap's radial deviation is a double.
  h.Add("B", "ballmap", Day(1)).figures.largest_deviation_um = double{2.21f};

  const std::string csv = (dir / "t.csv").string(), json = (dir / "t.json").string();
  const Outcome o = RunTrend(h, {"--history", "lab.db", "--pair", "1-2", "--csv", csv, "--json", json});
  ASSERT_NE(o.status, kTrendError) << o.err;
  const std::string table = ReadFile(csv);
  for (const char* row : {",2.21,0.550000011920929,", ",-2.21,", ",0.55,0.550000011920929,", ",-0.55,",
                          ",1.7,", ",-1.7,", ",2.2100000000000004,", ",2.2100000381469727,"}) {
    EXPECT_NE(table.find(row), std::string::npos) << row << "\n" << table;
  }
  EXPECT_EQ(table.find("1.7000000476837158"), std::string::npos) << table;

  const std::string text = ReadFile(json);
  for (const char* value : {"\"largest_deviation_um\": 2.21,", "\"largest_deviation_um\": 0.55,",
                            "\"value\": 2.21,", "\"value\": -1.7,"}) {
    EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
  }
  EXPECT_EQ(text.find("1.7000000476837158"), std::string::npos);
  // Each reads back as it was: a float's text as the float, a double's as the double.
  std::map<std::string, std::vector<double>> read;
  const nlohmann::json doc = nlohmann::json::parse(text);
  for (const nlohmann::json& machine : doc["machines"]) {
    for (const nlohmann::json& check : machine["checks"]) {
      read[machine["machine"].get<std::string>()].push_back(check["figures"]["largest_deviation_um"]);
    }
  }
  ASSERT_EQ(read["M"].size(), 4u);
  for (int week = 0; week < 3; ++week) EXPECT_EQ(static_cast<float>(read["M"][week]), deviations[week]);
  EXPECT_EQ(read["M"][3], 2.2100000000000004);
  EXPECT_EQ(read["B"], std::vector<double>{double{2.21f}});
}

// Checks whose permitted error was next to nothing (A = 1e-300, K = 1e300)
// have utilisations near 1e300, all alike: the chart is drawn all the same,
// without a "nan" or "inf" coordinate.
TEST(TrendRun, HugeEqualValuesAreChartedSanely) {
  TempDir dir;
  FakeHistory h;
  for (int week = 0; week < 6; ++week) {
    history::CheckFigures& f = h.Add("M", "platewatch", Day(1 + week)).figures;
    f.utilisation_percent = week < 5 ? 8.49e299 : 1.7e308;
    f.largest_deviation_um = 2.6;
  }
  const std::string svg = (dir / "t.svg").string(), html = (dir / "t.html").string();
  const Outcome o = RunTrend(h, {"--history", "lab.db", "--svg", svg, "--html", html});
  ASSERT_NE(o.status, kTrendError) << o.err;
  for (const std::string& file : {svg, html}) {
    const std::string text = ballplate::testing::ReadFile(file);
    ASSERT_FALSE(text.empty()) << file;
    for (const char* bad : {"=\"nan", "=\"-nan", "=\"inf", "=\"-inf", " nan", " inf", ",nan", ",inf"}) {
      EXPECT_EQ(text.find(bad), std::string::npos) << file << ": " << bad;
    }
  }
}

}  // namespace
}  // namespace ballplate::trend
