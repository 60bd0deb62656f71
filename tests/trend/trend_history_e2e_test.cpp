// The trend program on real histories: checks written through the store's
// Record into an SQLite file and onto a PostgreSQL server (when the PG*
// variables name one, as under pg_virtualenv) give the same output.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "eval_folder.h"
#include "history_store.h"
#include "test_support.h"
#include "trend_run.h"

namespace ballplate::trend {
namespace {

using ballplate::testing::ReadFile;
using ballplate::testing::TempDir;

// A machine name and folder that SQL text built from values would break.
const std::string kOddMachine = "CMM \"Nord\"; Halle\\Süd";

// Two machines, 26 weekly platewatch checks each (the odd one drifting
// after week 20, with a failed check), and ballmap checks with spheres.
std::vector<history::CheckRecord> Checks() {
  std::vector<history::CheckRecord> out;
  for (int week = 0; week < 26; ++week) {
    for (const std::string& machine : {std::string("CMM-1"), kOddMachine}) {
      const bool odd = machine == kOddMachine;
      char time[32];
      // Month is 1 + week / 4 and day is 1, 8, 15 or 22. For example, week 25 gives
      // "2026-07-08T07:30:00Z", which is the time the SQLite test expects in the odd machine's
      // signal line.
      std::snprintf(time, sizeof time, "2026-%02d-%02dT07:30:00Z", 1 + week / 4, 1 + 7 * (week % 4));
      // The tag, with the program appended, is hashed into the input digest, so every record gets
      // a digest distinct by machine, time and program.
      const std::string tag = machine + "/" + time;
      for (const char* program : {"platewatch", "ballmap"}) {
        history::CheckRecord r;
        r.program = program;
        r.version = "0.1.0";
        r.machine = machine;
        r.measured_at = time;
        r.evaluated_at = time;
        // Each folder holds a single quote and a space, alongside the odd machine's quotes,
        // semicolon and backslash.
        r.folder = "/lab/" + machine + "/'week " + std::to_string(week) + "'";
        r.inputs = {{"VAR.txt", Sha256Hex(tag + program)}};
        // The noise alternates by week: +0.15 in odd weeks, -0.15 in even ones.
        const double noise = week % 2 ? 0.15 : -0.15;
        // Drift grows 0.4 per week past week 20 on the odd machine only. In week 25 that is 2.0,
        // so platewatch's dev is 1 + 0.15 + 2.0 = 3.15.
        const double drift = odd && week > 20 ? 0.4 * (week - 20) : 0;
        // The condition is tested before the program, so week 7 of the odd machine is a failure
        // for both platewatch and ballmap.
        if (odd && week == 7) {
          r.outcome = "failure";
          r.exit_status = 1;
          r.failure_message = "FEHLER BEI DER AUSWERTUNG";
          r.failure_cause = "MESSDATA.txt:3: field 3: \"x\" is not a number";
        } else if (std::string(program) == "platewatch") {
          r.outcome = "report";
          const double dev = 1 + noise + drift;
          r.figures.largest_deviation_um = dev;
          r.figures.mean_deviation_um = dev / 3;
          r.figures.utilisation_percent = 40 * dev;
          r.figures.slope_um_per_m = 2 * dev;
          // A pair counts as outside only once utilisation passes 100 %, that is dev above 2.5.
          // Week 24 gives 98 % and is not counted; week 25 gives 126 % and is.
          r.figures.pairs_outside = 40 * dev > 100 ? 1 : 0;
          r.figures.pair_count = 3;
          // Pairs are not stored as a vector. They are handed one by one to whatever sink the
          // store passes in, and the lambda captures dev by value so each record keeps its own
          // week's figure.
          r.pairs = [dev](const std::function<void(const history::PairResult&)>& sink) {
            for (auto [i, j] : {std::pair{1L, 2L}, {1L, 3L}, {2L, 3L}}) {
              history::PairResult p;
              p.i = i;
              p.j = j;
              // Nominal distance is 100 mm per sphere step. The deviation scales with the first
              // sphere's index, and a pair is within when it stays at or below the 2.5 µm
              // permitted.
              p.nominal_mm = 100.0 * static_cast<double>(j - i);
              p.deviation_um = dev * static_cast<double>(i);
              p.measured_mm = p.nominal_mm + p.deviation_um / 1000;
              p.permitted_um = 2.5;
              p.within = p.deviation_um <= 2.5;
              sink(p);
            }
          };
        } else {
          r.outcome = "report";
          r.figures.largest_deviation_um = 0.8 + noise;
          r.figures.largest_form_um = 1.1;
          r.spheres = [noise](const std::function<void(const history::SphereResult&)>& sink) {
            for (long s = 1; s <= 3; ++s) {
              history::SphereResult row;
              row.sphere = s;
              // The radial deviation is stored in millimetres. For example, sphere 2 in an odd
              // week gives (0.5 + 0.3) / 1000 = 0.0008 mm.
              row.radial_deviation_mm = (0.5 + noise * static_cast<double>(s)) / 1000;
              sink(row);
            }
          };
        }
        out.push_back(r);
      }
    }
  }
  return out;
}

// Status stays -1 unless TrendMain ran. The strings hold standard output, standard error and the
// three written files.
struct TrendOutput {
  int status = -1;
  std::string out, err, csv, json, html;
};

// The run leaves each temporary file positioned at its end, so it is rewound before reading. The
// file is closed here, so each FILE* may be drained only once.
std::string Drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Records the checks into `location` (unless they are there), then runs
// the program on it; the history's name in the JSON and on the page is
// written as "HISTORY".
TrendOutput RecordAndRun(const std::string& location, const TempDir& dir, bool record = true) {
  if (record) {
    // The store is opened with true where records are added; the run itself opens through the
    // false variant in the access below.
    std::unique_ptr<history::HistoryStore> store = history::OpenHistory(location, true);
    for (const history::CheckRecord& r : Checks()) EXPECT_TRUE(store->Record(r));
    EXPECT_FALSE(store->Record(Checks()[0]));  // the same check again is not added
  }
  // TrendMain reaches the history only through these two callbacks: one opens a store for reading,
  // the other gives the name shown for a location.
  const HistoryAccess access{
      [](const std::string& l) { return history::OpenHistory(l, false); },
      [](const std::string& l) { return history::Displayed(l); }};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  TrendOutput o;
  // Signal reporting, sphere 2, pair 1-3 and a baseline of 12 checks are requested so that every
  // kind of chart and signal appears in the compared outputs.
  o.status = TrendMain({"--history", location, "--signals", "--sphere", "2", "--pair", "1-3", "--baseline", "12",
                        "--csv", (dir / "t.csv").string(), "--json", (dir / "t.json").string(),
                        "--html", (dir / "t.html").string()},
                       nullptr, access, out, err);
  o.out = Drain(out);
  o.err = Drain(err);
  // Every occurrence of the displayed location is replaced, so a temporary SQLite path and a
  // PostgreSQL URI give comparable JSON and HTML. The CSV is compared as written.
  auto anonymous = [&](std::string text) {
    const std::string shown = history::Displayed(location);
    for (size_t at; (at = text.find(shown)) != std::string::npos;) text.replace(at, shown.size(), "HISTORY");
    return text;
  };
  o.csv = ReadFile(dir / "t.csv");
  o.json = anonymous(ReadFile(dir / "t.json"));
  o.html = anonymous(ReadFile(dir / "t.html"));
  return o;
}

void ExpectSame(const TrendOutput& a, const TrendOutput& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  // EXPECT_TRUE with a message prints only which output differs, not the whole texts.
  EXPECT_TRUE(a.csv == b.csv) << "the CSV differs";
  EXPECT_TRUE(a.json == b.json) << "the JSON differs";
  EXPECT_TRUE(a.html == b.html) << "the web page differs";
}

// A fresh database on the server the PG* variables name, dropped at the end.
class PostgresDatabase {
 public:
  PostgresDatabase() {
    // The URI names no host, user or database, so libpq takes them from the PG* environment
    // variables. It gives up after five seconds when no server answers.
    PGconn* conn = PQconnectdb("postgresql://?connect_timeout=5");
    // An empty notice processor keeps server notices, such as DROP IF EXISTS on a missing
    // database, off the test output.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (PQstatus(conn) == CONNECTION_OK) {
      // Naming the database by process id keeps test processes running at once apart. Any database
      // already of that name is dropped first.
      name_ = "ballplate_trend_" + std::to_string(::getpid());
      PQclear(PQexec(conn, ("DROP DATABASE IF EXISTS " + name_).c_str()));
      PGresult* made = PQexec(conn, ("CREATE DATABASE " + name_).c_str());
      // An empty name marks the database as unusable; Ready and the destructor both depend on it.
      if (PQresultStatus(made) != PGRES_COMMAND_OK) name_.clear();
      PQclear(made);
    }
    PQfinish(conn);
  }
  ~PostgresDatabase() {
    if (name_.empty()) return;
    PGconn* conn = PQconnectdb("postgresql://?connect_timeout=5");
    // WITH (FORCE) makes PostgreSQL end connections still open to the database, so the drop does
    // not fail on them.
    PQclear(PQexec(conn, ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
    PQfinish(conn);
  }
  bool Ready() const { return !name_.empty(); }
  // The empty host again leaves the server to the PG* variables; only the database name is given.
  std::string Location() const { return "postgresql:///" + name_; }

 private:
  std::string name_;
};

TEST(TrendHistory, SqliteHistoryChartsTheRecordedChecks) {
  TempDir dir;
  const TrendOutput o = RecordAndRun((dir / "history.db").string(), dir);
  // kSignal is expected because the odd machine's drift and its pairs outside the permitted error
  // produce signals.
  EXPECT_EQ(o.status, kSignal) << o.err;
  EXPECT_EQ(o.err, "");
  // The odd name came back unchanged; its drift and pairs beyond their
  // permitted error signal, CMM-1 stays in control.
  EXPECT_NE(o.out.find(kOddMachine + "  2026-07-08T07:30:00Z  largest-deviation  beyond-limits  3.15\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("utilisation  outside-permitted"), std::string::npos);
  EXPECT_NE(o.out.find("pair-1-3  "), std::string::npos);
  // No signal line starts with CMM-1.
  EXPECT_EQ(o.out.find("CMM-1  "), std::string::npos) << o.out;
  // The failed check is a row of the CSV, not a point.
  EXPECT_NE(o.csv.find("failure,1,FEHLER BEI DER AUSWERTUNG"), std::string::npos);
  // In the CSV, the field with quotes is wrapped in quotes and each inner quote is doubled.
  EXPECT_NE(o.csv.find("\"CMM \"\"Nord\"\"; Halle\\Süd\""), std::string::npos);
  EXPECT_NE(o.json.find("\"figure\": \"sphere-2\""), std::string::npos);
  // On the web page, the quotes are escaped as &quot; while the backslash and umlaut stay as they
  // are.
  EXPECT_NE(o.html.find("CMM &quot;Nord&quot;; Halle\\Süd"), std::string::npos);

  // Read twice, the same bytes.
  TempDir again;
  // The copy is read without recording again, into other output paths; the anonymised names make
  // the outputs still comparable byte for byte.
  std::filesystem::copy_file(dir / "history.db", again / "history.db");
  const TrendOutput second = RecordAndRun((again / "history.db").string(), again, false);
  ExpectSame(o, second);
}

TEST(TrendHistory, PostgresGivesTheSameOutputAsSqlite) {
  PostgresDatabase pg;
  if (!pg.Ready()) {
    // With BALLPLATE_REQUIRE_POSTGRES set to 1, a missing server fails the test instead of
    // skipping it.
    const char* require = std::getenv("BALLPLATE_REQUIRE_POSTGRES");
    if (require != nullptr && std::string(require) == "1") {
      FAIL() << "no PostgreSQL server answers where the PG* variables point";
    }
    GTEST_SKIP() << "no PostgreSQL server answers where the PG* variables point "
                    "(run the tests under pg_virtualenv)";
  }
  TempDir lite_dir, pg_dir;
  const TrendOutput lite = RecordAndRun((lite_dir / "history.db").string(), lite_dir);
  // Both histories receive the same Checks() records, so every output must match once the history
  // names are replaced.
  const TrendOutput server = RecordAndRun(pg.Location(), pg_dir);
  EXPECT_EQ(server.status, kSignal) << server.err;
  ExpectSame(lite, server);
}

// However a URI gives a password, the history's name in every output is
// what identifies it: database, and host, port and user when given.
TEST(TrendHistory, PostgresPasswordsStayOutOfTheOutputs) {
  PostgresDatabase pg;
  if (!pg.Ready()) {
    const char* require = std::getenv("BALLPLATE_REQUIRE_POSTGRES");
    if (require != nullptr && std::string(require) == "1") {
      FAIL() << "no PostgreSQL server answers where the PG* variables point";
    }
    GTEST_SKIP() << "no PostgreSQL server answers where the PG* variables point";
  }
  // One recorded check is enough to give the run a non-empty history; Record's result is not
  // checked here.
  history::OpenHistory(pg.Location(), true)->Record(Checks()[0]);
  // What remains is the slash and the database name, for example "/ballplate_trend_123".
  const std::string path = pg.Location().substr(std::string("postgresql://").size());
  struct Case {
    std::string location, secret;
  };
  std::vector<Case> cases = {
      {pg.Location() + "?sslpassword=TlsGeheim1", "TlsGeheim1"},
      {"POSTGRESQL://" + path + "?sslpassword=TlsGeheim2", "TlsGeheim2"},
  };
  // The server's own password, under a name that libpq decodes.
  if (const char* password = std::getenv("PGPASSWORD"); password != nullptr && *password) {
    std::string encoded;
    for (const char c : std::string(password)) {
      char hex[4];
      // Every byte of the password is percent-encoded, so the secret never appears literally in
      // the URI. "pass%77ord" uses %77, the escape of w, for the parameter name.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
    cases.push_back({pg.Location() + "?pass%77ord=" + encoded, password});
  }
  const HistoryAccess access{
      [](const std::string& l) { return history::OpenHistory(l, false); },
      [](const std::string& l) { return history::Displayed(l); }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TempDir dir;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status =
        TrendMain({"--history", c.location, "--json", (dir / "t.json").string(), "--html",
                   (dir / "t.html").string(), "--svg", (dir / "t.svg").string()},
                  nullptr, access, out, err);
    const std::string said = Drain(out) + Drain(err);
    // The outputs are only inspected after a run that did not end in kTrendError.
    ASSERT_NE(status, kTrendError) << said;
    const std::string json = ReadFile(dir / "t.json");
    // The JSON names the history by the bare location, with the query string and its password
    // removed.
    EXPECT_NE(json.find("\"" + pg.Location() + "\""), std::string::npos);
    for (const std::string& text :
         {said, json, ReadFile(dir / "t.html"), ReadFile(dir / "t.svg")}) {
      // The secret must be absent from the printed text and from all three written files.
      EXPECT_EQ(text.find(c.secret), std::string::npos);
    }
  }
}

// An older version recorded names with the bytes it was given: a machine's
// name in Latin-1 comes back as UTF-8, and the pages stay well-formed.
TEST(TrendHistory, RawBytesOfAnOlderVersionGiveWellFormedPages) {
  TempDir dir;
  const std::string location = (dir / "history.db").string();
  {
    std::unique_ptr<history::HistoryStore> store = history::OpenHistory(location, true);
    for (history::CheckRecord r : Checks()) {
      // Only CMM-1's records are rewritten; the odd machine's are skipped.
      if (r.machine != "CMM-1") continue;
      // The literal is split so that the hex escape stops after two digits: in "\xFC" "fung" the f
      // would otherwise be read as part of the escape.
      r.machine = "Me\xDF" "raum";
      r.folder = "/lab/Pr\xFC" "fung";
      // The digests are salted with "latin-1" so they differ from those Checks() computes.
      r.inputs = {{"VAR.txt", Sha256Hex(r.measured_at + r.program + "latin-1")}};
      EXPECT_TRUE(store->Record(r));
    }
  }
  const HistoryAccess access{
      [](const std::string& l) { return history::OpenHistory(l, false); },
      [](const std::string& l) { return history::Displayed(l); }};
  const std::string svg = (dir / "t.svg").string(), png = (dir / "t.png").string(),
                    csv = (dir / "t.csv").string();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = TrendMain({"--history", location, "--svg", svg, "--png", png, "--csv", csv},
                               nullptr, access, out, err);
  const std::string shown_err = Drain(err);
  Drain(out);
  // Either normal outcome is accepted; only an error status fails the test.
  EXPECT_TRUE(status == kNoSignal || status == kSignal) << status << " " << shown_err;
  EXPECT_EQ(shown_err, "");
  const std::string page = ReadFile(svg);
  EXPECT_NE(page.find("Me\xC3\x9F" "raum"), std::string::npos);
  // minidom raises on XML that is not well-formed, which makes python3 exit with a non-zero
  // status.
  const auto parse = ballplate::testing::RunProgram(
      "/usr/bin/python3", {"-c", "import sys, xml.dom.minidom as m; m.parse(sys.argv[1])", svg});
  EXPECT_EQ(parse.status, 0) << parse.err;
  // The first eight bytes must be the PNG file signature.
  EXPECT_EQ(ReadFile(png).substr(0, 8), "\x89PNG\r\n\x1A\n");
  // CSV rows end in CR LF, and the Latin-1 ß comes back as its UTF-8 bytes C3 9F.
  EXPECT_NE(ReadFile(csv).find("\r\nMe\xC3\x9F" "raum,platewatch,,"), std::string::npos);
  EXPECT_NE(ReadFile(csv).find("/lab/Pr\xC3\xBC" "fung"), std::string::npos);
}

}  // namespace
}  // namespace ballplate::trend
