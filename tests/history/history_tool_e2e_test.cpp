// The history's upkeep as a lab uses it: ballplate-history copying a history
// from SQLite to PostgreSQL and back, readers of another user that leave the
// writers' history as it was, and the same inputs recorded again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "history_store.h"
#include "test_history.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::Backend;
using testing::CopyExample;
using testing::RunLimits;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TestHistory;

// Runs the history tool with the given arguments and limits, passing an empty third argument to
// RunProgram; the limits default to none.
RunResult History(const std::vector<std::string>& args, const RunLimits& limits = {}) {
  return RunProgram(HISTORY_EXE, args, {}, limits);
}

// What a history shows of itself: its list, its amendments, a few checks
// whole, its export and the trend's lines, CSV and JSON; the history's
// name and the export's time are left out.
std::string Portrait(const std::string& location, const TempDir& dir) {
  // Sections are appended in a fixed order, so two histories with the same content give byte-equal
  // portraits that the copy test can compare with EXPECT_EQ.
  std::string text;
  auto add = [&](const std::string& what, const RunResult& run) {
    // Every command must exit 0, except the trend program, which may also exit 1; that exit still
    // counts as a portrait.
    EXPECT_TRUE(run.status == 0 || (what == "trend" && run.status == 1)) << what << ": " << run.err;
    text += "== " + what + "\n" + run.out;
  };
  add("list", History({"--history", location, "list"}));
  add("audit", History({"--history", location, "list", "--audit"}));
  // Checks 1, 7 and 40 are shown whole; 7 is the check the copy test amends.
  for (const char* id : {"1", "7", "40"}) add(std::string("show ") + id, History({"--history", location, "show", id}));
  const fs::path json = dir / "export.json", csv = dir / "export.csv";
  // The JSON export with --rows is written to a file and read back below, not taken from stdout.
  add("export", History({"--history", location, "export", "--json", json.string(), "--rows"}));
  add("export csv", History({"--history", location, "export", "--csv", csv.string()}));
  // Drops each two-space-indented "history" or "exported_at" line, so exports of the same content
  // from different locations or at different times compare equal.
  text += std::regex_replace(testing::ReadFile(json),
                             std::regex("\n  \"(history|exported_at)\": [^\n]*"), "");
  text += testing::ReadFile(csv);
  const fs::path trend_csv = dir / "trend.csv", trend_json = dir / "trend.json";
  // Both trend outputs are requested in one run for pair 1-3 and read back from their files.
  add("trend", RunProgram(TREND_EXE, {"--history", location, "--pair", "1-3", "--csv",
                                      trend_csv.string(), "--json", trend_json.string()}));
  text += testing::ReadFile(trend_csv);
  std::string trend = testing::ReadFile(trend_json);
  const std::string shown = history::Displayed(location);
  // Every occurrence of the history's displayed name is replaced by HISTORY, so trend JSON from
  // SQLite and PostgreSQL can match.
  for (size_t at; (at = trend.find(shown)) != std::string::npos;) trend.replace(at, shown.size(), "HISTORY");
  return text + trend;
}

TEST(HistoryTool, CopyThereAndBackKeepsEverything) {
  // Skipped unless a PostgreSQL backend is available.
  SKIP_WITHOUT_BACKEND(Backend::kPostgres);
  TempDir dir;
  const std::string lite = (dir / "lab.db").string();
  // The two generator runs fill the same SQLite file; the 70 checks expected below equal 3 × 20 +
  // 2 × 5.
  ASSERT_EQ(RunProgram(MAKE_HISTORY_EXE, {lite, "--machines", "3", "--weeks", "20", "--spheres", "5"}).status, 0);
  ASSERT_EQ(RunProgram(MAKE_HISTORY_EXE, {lite, "--machines", "2", "--weeks", "5", "--ballmap"}).status, 0);
  // The amendment must survive both copies; the portrait later checks for P-2.
  const RunResult amended = History({"--history", lite, "amend", "7", "--plate", "P-2", "--measured-at",
                                     "2026-01-05T09:00:00+01:00"});
  ASSERT_EQ(amended.status, 0) << amended.err;
  EXPECT_NE(amended.out.find("check 7: measured_at "), std::string::npos) << amended.out;
  EXPECT_NE(amended.out.find(" -> P-2\n"), std::string::npos) << amended.out;

  TestHistory server(Backend::kPostgres);
  const std::string back = (dir / "back.db").string();
  const RunResult there = History({"copy", lite, server.Location()});
  ASSERT_EQ(there.status, 0) << there.err;
  EXPECT_NE(there.out.find(": 70 copied into"), std::string::npos) << there.out;
  // A second copy of the same source must add nothing and report all 70 as present, so copy is
  // idempotent.
  const RunResult again = History({"copy", lite, server.Location()});
  EXPECT_NE(again.out.find(": 0 copied into "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("70 there already"), std::string::npos) << again.out;
  // Copies back into a fresh SQLite file, so the round trip goes SQLite → PostgreSQL → SQLite.
  ASSERT_EQ(History({"copy", server.Location(), back}).status, 0);

  // A separate folder for each portrait keeps the export and trend files of one history from
  // overwriting another's.
  TempDir a, b, c;
  const std::string original = Portrait(lite, a);
  EXPECT_NE(original.find("P-2"), std::string::npos);
  EXPECT_EQ(Portrait(server.Location(), b), original);
  EXPECT_EQ(Portrait(back, c), original);

  // A copy stopped after one machine goes on where it was.
  const std::string resumed = (dir / "resumed.db").string();
  // The first copy takes only CMM-2; the second, unrestricted copy must add the rest without
  // duplicating CMM-2's checks.
  ASSERT_EQ(History({"copy", lite, resumed, "--machine", "CMM-2"}).status, 0);
  const RunResult rest = History({"copy", lite, resumed});
  ASSERT_EQ(rest.status, 0) << rest.err;
  TempDir d;
  EXPECT_EQ(Portrait(resumed, d), original);
}

// Merging into a history that holds checks of its own: each check keeps
// its id where that is free, and only one whose id is taken gets a new one.
TEST(HistoryTool, CopyKeepsEveryIdThatIsFree) {
  TempDir dir;
  const std::string source = (dir / "source.db").string(), target = (dir / "target.db").string();
  // One machine over ten weeks gives the source ids 1 to 10, which the loop below relies on.
  ASSERT_EQ(RunProgram(MAKE_HISTORY_EXE, {source, "--machines", "1", "--weeks", "10"}).status, 0);
  CopyExample("platewatch-pair", dir / "run");
  // The target's own check, on machine OTHER, takes id 1 before the copy.
  ASSERT_EQ(RunProgram(PLATEWATCH_EXE, {"--dir", (dir / "run").string(), "--history", target,
                                        "--machine", "OTHER"})
                .status,
            0);
  ASSERT_EQ(History({"copy", source, target}).status, 0);
  // Maps each list line's id (the text before the first space) to the rest of the line.
  auto lines = [&](const std::string& location) {
    std::map<std::string, std::string> by_id;
    std::istringstream text(History({"--history", location, "list"}).out);
    for (std::string line; std::getline(text, line);) {
      by_id[line.substr(0, line.find(' '))] = line.substr(line.find(' '));
    }
    return by_id;
  };
  const auto before = lines(source), after = lines(target);
  // Exactly one entry more than the source: the target's own check.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(after.at("1").find("OTHER"), std::string::npos);
  // Ids 2 to 10 were free in the target and must keep their rows; leading spaces are stripped
  // because column padding may differ.
  for (int id = 2; id <= 10; ++id) {
    const std::string key = std::to_string(id);
    EXPECT_EQ(after.at(key).substr(after.at(key).find_first_not_of(' ')),
              before.at(key).substr(before.at(key).find_first_not_of(' ')));
  }
  // The source's check 1 follows all others.
  const std::string first = before.at("1").substr(before.at("1").find_first_not_of(' '));
  // The source's check 1 collided with the target's id 1, so it gets the next id after the
  // highest, 11.
  EXPECT_EQ(after.at("11").substr(after.at("11").find_first_not_of(' ')), first);
}

TEST(HistoryTool, WrongCommandLinesChangeNothing) {
  TempDir dir;
  const std::string db = (dir / "h.db").string();
  ASSERT_EQ(RunProgram(MAKE_HISTORY_EXE, {db, "--machines", "1", "--weeks", "2"}).status, 0);
  // A byte snapshot of the file, so any write by a rejected command shows up at the end.
  const std::string before = testing::ReadFile(db);
  // Each case gives the arguments, the expected exit status (64 for a bad command line, 2 for a
  // missing check or history) and a part of stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err_part;
  } cases[] = {
      {{"--history", db}, 64, "a command is needed"},
      {{"--history", db, "drop"}, 64, "drop"},
      {{"--history", db, "show", "abc"}, 64, "a check is named by its id"},
      {{"--history", db, "show", "99"}, 2, "there is no check 99"},
      {{"--history", db, "amend", "1"}, 64, "amend needs --machine, --plate or --measured-at"},
      {{"--history", db, "amend", "1", "--measured-at", "9999-12-31T23:30:00-01:00"}, 64,
       "option --measured-at needs"},
      {{"--history", db, "export"}, 64, "export needs one of --csv FILE and --json FILE"},
      {{"--history", db, "export", "--csv", db}, 64, "would replace the history"},
      {{"--history", db, "export", "--json", db + "-wal"}, 64, "would replace the history"},
      {{"--history", db, "list", "--since", "soon"}, 64, "option --since needs an ISO 8601 time"},
      {{"--history", db, "list", "--program", "trend"}, 64, "option --program needs ballmap or platewatch"},
      {{"copy", db, db}, 64, "SOURCE and TARGET name the same history"},
      {{"--history", (dir / "none.db").string(), "list"}, 2, "there is no such history"},
      {{"list"}, 64, "no history"},
  };
  for (const Case& c : cases) {
    // Traces by the last argument, so a failing case can be told apart.
    SCOPED_TRACE(c.args.back());
    const RunResult run = History(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
  }
  // No case, the failing show and export ones included, may change the history's bytes.
  EXPECT_EQ(testing::ReadFile(db), before);
  // Naming a missing history must not create it.
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

// The auditor's files: every check of the selection with its amendments; a
// text that a spreadsheet would run stays text.
TEST(HistoryTool, ExportIsTheAuditorsFile) {
  TempDir dir;
  CopyExample("platewatch-pair", dir / "run");
  CopyExample("ballmap", dir / "map");
  const std::string db = (dir / "h.db").string();
  // A machine name that a spreadsheet would evaluate as a formula.
  const std::string formula = "=HYPERLINK(\"http://x\")";
  ASSERT_EQ(RunProgram(PLATEWATCH_EXE, {"--dir", (dir / "run").string(), "--history", db,
                                        "--machine", formula})
                .status,
            0);
  ASSERT_EQ(RunProgram(BALLMAP_EXE, {"--dir", (dir / "map").string(), "--history", db,
                                     "--machine", "CMM-2"})
                .status,
            0);
  // Check 2 is the ballmap run, recorded second; it had no plate before.
  ASSERT_EQ(History({"--history", db, "amend", "2", "--plate", "P-9"}).status, 0);
  const fs::path csv = dir / "audit.csv", json = dir / "audit.json";
  ASSERT_EQ(History({"--history", db, "export", "--csv", csv.string()}).status, 0);
  const RunResult exported =
      History({"--history", db, "export", "--json", json.string(), "--rows", "--program", "ballmap"});
  ASSERT_EQ(exported.status, 0) << exported.err;

  const std::string table = testing::ReadFile(csv);
  // The cell is quoted, inner quotes are doubled and a leading apostrophe keeps it text.
  EXPECT_NE(table.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << table;
  // Three line ends, which fits a header line and one line for each of the two checks.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
  const nlohmann::json document = nlohmann::json::parse(testing::ReadFile(json));
  ASSERT_EQ(document["checks"].size(), 1u);
  const nlohmann::json& check = document["checks"][0];
  EXPECT_EQ(check["machine"], "CMM-2");
  EXPECT_EQ(check["plate"], "P-9");
  EXPECT_EQ(check["amendments"].size(), 1u);
  // The amendment's old value is null because the plate was unset before.
  EXPECT_EQ(check["amendments"][0]["old"], nullptr);
  EXPECT_EQ(check["spheres"].size(), 25u);
  EXPECT_EQ(check["inputs"].size(), 3u);
}

// The same inputs evaluated again with another time or plate: the check
// recorded first stays, and the run says how to correct it.
TEST(HistoryTool, TheSameInputsAgainSaySo) {
  TempDir dir;
  CopyExample("platewatch-pair", dir / "run");
  const std::string db = (dir / "h.db").string();
  auto run = [&](const char* time) {
    return RunProgram(PLATEWATCH_EXE, {"--dir", (dir / "run").string(), "--history", db,
                                       "--measured-at", time});
  };
  // The first recording prints nothing to stderr.
  const RunResult first = run("2026-03-01T08:00:00Z");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const RunResult second = run("2026-03-02T08:00:00Z");
  // A repeated run of the same inputs exits as the first did, so a duplicate is not treated as a
  // failure.
  EXPECT_EQ(second.status, first.status);
  EXPECT_NE(second.err.find("platewatch: history " + db +
                            ": already recorded as check 1, measured at 2026-03-01T08:00:00Z with "
                            "no plate (this run: 2026-03-02T08:00:00Z with no plate), which stays; "
                            "'ballplate-history amend 1' changes it\n"),
            std::string::npos)
      << second.err;
  // Once the stored check has the second run's time, the same run matches it.
  ASSERT_EQ(History({"--history", db, "amend", "1", "--measured-at", "2026-03-02T08:00:00Z"}).status, 0);
  const RunResult third = run("2026-03-02T08:00:00Z");
  EXPECT_EQ(third.err, "");
  const RunResult listed = History({"--history", db, "list"});
  // Check 1 now carries the amended time, and the two line ends (a header and one row) show that
  // no second check was added.
  EXPECT_NE(listed.out.find("\n1   2026-03-02T08:00:00Z"), std::string::npos) << listed.out;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2);
}

// A user who may only read the history charts and lists it without leaving
// a file the machine's user could not write, also from a read-only folder.
TEST(HistoryTool, ReadersOfAnotherUserLeaveTheWritersHistoryAsItWas) {
  // Running programs as other users needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as two other users";
  constexpr int kWriter = 65533, kReader = 65534;
  TempDir dir;
  // The temp folder must be open to both users, or they could not reach the examples and the
  // shared folder.
  fs::permissions(dir.Path(), fs::perms::all);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  // A folder both may write, as a lab's shared folder or /tmp.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string db = (shared / "h.db").string();
  // Copies an example, gives the folder and its top-level files to the writer, and runs the
  // program as the writer so that the writer creates the history.
  auto evaluate = [&](const std::string& example, const std::string& exe) {
    const fs::path run = dir / example;
    CopyExample(example, run);
    ::chown(run.c_str(), kWriter, kWriter);
    for (const auto& entry : fs::directory_iterator(run)) {
      ::chown(entry.path().c_str(), kWriter, kWriter);
    }
    RunLimits as_writer;
    as_writer.user = kWriter;
    as_writer.group = kWriter;
    return RunProgram(exe, {"--dir", run.string(), "--history", db}, {}, as_writer);
  };
  // The names in the shared folder, used to detect any side file that a run leaves behind.
  auto files = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared)) names.insert(entry.path().filename().string());
    return names;
  };
  const RunResult first = evaluate("platewatch-pair", PLATEWATCH_EXE);
  ASSERT_EQ(first.status, 0) << first.err;
  // After the writer's run only the history file may remain.
  ASSERT_EQ(files(), std::set<std::string>{"h.db"});

  RunLimits as_reader;
  as_reader.user = kReader;
  as_reader.group = kReader;
  // Trend, list and verify run as the reader; trend may exit 1, as in Portrait.
  auto read = [&] {
    const RunResult trend = RunProgram(TREND_EXE, {"--history", db}, {}, as_reader);
    EXPECT_TRUE(trend.status == 0 || trend.status == 1) << trend.err;
    const RunResult list = History({"--history", db, "list"}, as_reader);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(History({"--history", db, "verify"}, as_reader).status, 0);
    return list.out;
  };
  read();
  // Reading must leave no extra file, which the writer could not then write.
  EXPECT_EQ(files(), std::set<std::string>{"h.db"});

  // The machine's user records on as before.
  const RunResult second = evaluate("ballmap", BALLMAP_EXE);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(files(), std::set<std::string>{"h.db"});

  // A read-only folder (as a read-only mount): read all the same.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string listed = read();
  // Three line ends: a header and one row each for the platewatch and ballmap checks.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
  EXPECT_EQ(files(), std::set<std::string>{"h.db"});
}

}  // namespace
}  // namespace ballplate
