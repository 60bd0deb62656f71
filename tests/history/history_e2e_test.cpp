// The programs recording their checks: from --history or BALLPLATE_HISTORY,
// into either store; a history that cannot be written fails the run with
// the further-output status, the bitmap saved and no password shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "eval_folder.h"
#include "history_store.h"
#include "iso_time.h"
#include "test_history.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using history::OpenHistory;
using history::StoredCheck;
using testing::Backend;
using testing::CopyExample;
using testing::RunProgram;
using testing::TempDir;
using testing::TestHistory;

void SetMtime(const fs::path& file, const char* iso) {
  const auto seconds = static_cast<time_t>(*ParseIsoTime(iso));
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class HistoryRuns : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    history_ = std::make_unique<TestHistory>(GetParam());
  }
  std::unique_ptr<TestHistory> history_;
};

TEST_P(HistoryRuns, EachCheckIsRecordedOnce) {
  TempDir dir;
  const fs::path pw = dir / "pw", bm = dir / "bm";
  fs::create_directory(pw);
  fs::create_directory(bm);
  CopyExample("platewatch-pair", pw);
  CopyExample("ballmap", bm);
  SetMtime(pw / "MESSDATA.txt", "2026-03-01T08:30:00Z");
  const std::string& db = history_->Location();

  // The environment names the history and the machine; the measured file's
  // time is the check's.
  auto run = RunProgram(PLATEWATCH_EXE, {"--dir", pw.native()},
                        {"BALLPLATE_HISTORY=" + db, "BALLPLATE_MACHINE=CMM 7"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Again, named by the option: the same check.
  run = RunProgram(PLATEWATCH_EXE, {"--dir", pw.native(), "--history", db},
                   {"BALLPLATE_HISTORY=", "BALLPLATE_MACHINE=CMM 7"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The options name machine, plate and time.
  run = RunProgram(PLATEWATCH_EXE,
                   {"--dir", pw.native(), "--history", db, "--machine", "CMM 8", "--plate", "KP-25",
                    "--measured-at", "2025-01-02T03:04:05+01:00"},
                   {"BALLPLATE_HISTORY=/nonexistent/elsewhere.db"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunProgram(BALLMAP_EXE, {"--dir", bm.native(), "--history", db, "--machine", "CMM 7"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<StoredCheck> checks = OpenHistory(db, false)->Checks({});
  ASSERT_EQ(checks.size(), 3u);
  const StoredCheck& ballmap = checks[0];
  const StoredCheck& platewatch = checks[1];
  EXPECT_EQ(ballmap.program, "ballmap");
  EXPECT_EQ(platewatch.machine, "CMM 7");
  EXPECT_EQ(platewatch.measured_at, "2026-03-01T08:30:00Z");
  EXPECT_EQ(platewatch.folder, fs::absolute(pw).native());
  EXPECT_EQ(platewatch.outcome, "report");
  EXPECT_EQ(platewatch.plate, std::nullopt);
  EXPECT_EQ(platewatch.figures.pair_count, 45);
  EXPECT_EQ(platewatch.figures.pairs_outside, 1);
  EXPECT_NEAR(*platewatch.figures.utilisation_percent, 106.0, 0.01);
  EXPECT_NEAR(*platewatch.figures.largest_deviation_um, 2.62, 1e-6);
  EXPECT_TRUE(platewatch.figures.slope_standard_error_um_per_m);
  EXPECT_EQ(checks[2].machine, "CMM 8");
  EXPECT_EQ(checks[2].plate, "KP-25");
  EXPECT_EQ(checks[2].measured_at, "2025-01-02T02:04:05Z");
  EXPECT_NEAR(*ballmap.figures.largest_form_um, 2.72, 1e-9);

  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs"), "90");
  EXPECT_EQ(history_->Query("SELECT count(*) FROM spheres"), "25");
  EXPECT_EQ(history_->Query("SELECT sha256 FROM inputs WHERE name = 'MESSDATA.txt' LIMIT 1"),
            Sha256Hex(testing::ReadFile(pw / "MESSDATA.txt")));
  EXPECT_FALSE(fs::exists("/nonexistent/elsewhere.db"));
}

TEST_P(HistoryRuns, AFailedRunIsRecordedWithItsMessage) {
  TempDir dir;
  CopyExample("platewatch-pair", dir.Path());
  dir.Write("MESSDATA.txt", "header\nheader\n1,2,100.0x1\n");
  auto run =
      RunProgram(PLATEWATCH_EXE, {"--dir", dir.Path().native(), "--history", history_->Location(),
                                  "--json", (dir / "r.json").native()});
  ASSERT_EQ(run.status, 1) << run.err;
  const std::vector<StoredCheck> checks = OpenHistory(history_->Location(), false)->Checks({});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].outcome, "failure");
  EXPECT_EQ(checks[0].exit_status, 1);
  EXPECT_EQ(checks[0].failure_message, "PROBLEM MIT DER MESSDATA.TXT");
  EXPECT_EQ(checks[0].figures.pair_count, std::nullopt);
  EXPECT_NE(history_->Query("SELECT failure_cause FROM checks").find("MESSDATA.txt"),
            std::string::npos);
  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs"), "0");
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryRuns,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::BackendParamName);

// A history that cannot be written, as a run meets it.
struct Unwritable {
  const char* what;
  bool needs_postgres;
  // Prepares the history in `dir` and the run; returns the --history value.
  std::function<std::string(const TempDir& dir, std::vector<std::string>& env,
                            testing::RunLimits& limits, std::string& program)>
      make;
  std::string displayed;  // as stderr and the JSON name it; "" for the location
  std::string cause;      // a part of the cause
  std::string password;   // never shown
  double within_seconds = 0;  // when above 0, the run ends sooner
};

void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.what; }

// The run goes on as user nobody when the tests run as root (root writes
// any file): a copy of the program beside the folders, the folders open.
bool RunAsNobody(const TempDir& dir, testing::RunLimits& limits, std::string& program) {
  if (::geteuid() != 0) return true;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return false;
  limits.user = static_cast<int>(nobody->pw_uid);
  limits.group = static_cast<int>(nobody->pw_gid);
  const fs::path copy = dir / "platewatch";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  program = copy.native();
  fs::permissions(dir.Path(), fs::perms::all);
  fs::permissions(dir / "run", fs::perms::all);
  for (const auto& entry : fs::directory_iterator(dir / "run")) {
    fs::permissions(entry.path(), fs::perms::all);
  }
  return true;
}

// A writer that holds the history's write lock until it is gone.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    OpenHistory(path, true);
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  ~HeldLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A history on a server that cannot be reached, named by `location`.
Unwritable Unreachable(const char* what, std::string location, std::string displayed,
                       std::string cause, std::string password) {
  return {what, false,
          [location](const TempDir&, std::vector<std::string>&, testing::RunLimits&,
                     std::string&) { return location; },
          std::move(displayed), std::move(cause), std::move(password)};
}

// A session that holds the table of checks locked, and the history's
// database, until the run has ended.
struct LockedHistory {
  TestHistory history{Backend::kPostgres};
  std::unique_ptr<testing::OtherSession> session;
};

const Unwritable kUnwritable[] = {
    {"a history that another writer holds beyond the timeout", false,
     [](const TempDir& dir, std::vector<std::string>& env, testing::RunLimits& limits,
        std::string&) {
       const std::string path = (dir / "locked.db").native();
       auto lock = std::make_shared<HeldLock>(path);
       env.push_back("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS=300");
       // The lock lives until the run has ended.
       limits.on_start = [lock](int) {};
       return path;
     },
     "", "database is locked (another program held it for more than 300 ms)", ""},
    {"a write-protected history", false,
     [](const TempDir& dir, std::vector<std::string>&, testing::RunLimits& limits,
        std::string& program) {
       fs::create_directory(dir / "dbs");
       const fs::path path = dir / "dbs" / "history.db";
       OpenHistory(path.native(), true);
       fs::permissions(path,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       if (!RunAsNobody(dir, limits, program)) return std::string();
       fs::permissions(dir / "dbs", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
       return path.native();
     },
     "", "", ""},
    // SQLite makes the file but no folder; the run says which one is missing.
    {"a folder that does not exist", false,
     [](const TempDir& dir, std::vector<std::string>&, testing::RunLimits&, std::string&) {
       return (dir / "no such folder" / "h.db").native();
     },
     "", "its folder ", ""},
    {"a file that is not a database", false,
     [](const TempDir& dir, std::vector<std::string>&, testing::RunLimits&, std::string&) {
       dir.Write("notes.db", "Messmittelüberwachung 2026\n");
       return (dir / "notes.db").native();
     },
     "", "file is not a database", ""},
    {"a server that does not answer", false,
     [](const TempDir&, std::vector<std::string>& env, testing::RunLimits&, std::string&) {
       env.push_back("PGCONNECT_TIMEOUT=5");
       return std::string("postgresql://lab:Geheim%2F123@127.0.0.1:1/checks");
     },
     "postgresql://lab@127.0.0.1:1/checks", "cannot connect", "Geheim"},
    {"a wrong password", true,
     [](const TempDir&, std::vector<std::string>&, testing::RunLimits&, std::string&) {
       const char* host = std::getenv("PGHOST");
       const char* port = std::getenv("PGPORT");
       const char* user = std::getenv("PGUSER");
       return "postgresql://" + std::string(user ? user : "postgres") + ":Falsch456@" +
              std::string(host ? host : "localhost") + ":" + std::string(port ? port : "5432") +
              "/postgres";
     },
     "", "password authentication failed", "Falsch456"},
    {"a server that takes the connection and never answers", false,
     [](const TempDir&, std::vector<std::string>& env, testing::RunLimits& limits,
        std::string&) {
       auto server = std::make_shared<testing::SilentServer>();
       env.push_back("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS=1000");
       limits.on_start = [server](int) {};
       return "postgresql://lab:Geheim5@127.0.0.1:" + std::to_string(server->Port()) + "/checks";
     },
     "", "cannot connect: the server did not answer within 1 s", "Geheim5", 8},
    {"a table that another session keeps locked", true,
     [](const TempDir&, std::vector<std::string>& env, testing::RunLimits& limits,
        std::string&) {
       auto locked = std::make_shared<LockedHistory>();
       const std::string location = locked->history.Location();
       OpenHistory(location, true);
       locked->session = std::make_unique<testing::OtherSession>(location);
       locked->session->Run("BEGIN");
       locked->session->Run("LOCK TABLE checks IN ACCESS EXCLUSIVE MODE");
       env.push_back("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS=1000");
       limits.on_start = [locked](int) {};
       return location;
     },
     "", "cannot record the check: the server did not answer within 1 s", "", 8},
    // Passwords wherever a URI may hold them.
    Unreachable("a password as sslpassword",
                "postgresql://lab@127.0.0.1:1/checks?sslpassword=TlsGeheim6",
                "postgresql://lab@127.0.0.1:1/checks", "cannot connect", "TlsGeheim6"),
    Unreachable("a password under an encoded name",
                "postgresql://lab@127.0.0.1:1/checks?pass%77ord=Geheim7",
                "postgresql://lab@127.0.0.1:1/checks", "cannot connect", "Geheim7"),
    Unreachable("a password with an @ not encoded", "postgresql://lab:p@ssGeheim8@127.0.0.1:1/checks",
                "postgresql://(unreadable URI)", "cannot read the URI", "ssGeheim8"),
    Unreachable("a URI in capitals", "POSTGRESQL://lab:Geheim9@127.0.0.1:1/checks",
                "postgresql://lab@127.0.0.1:1/checks", "cannot connect", "Geheim9"),
};

class UnwritableHistory : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableHistory, FailsTheRunWithTheBitmapSaved) {
  const Unwritable& c = GetParam();
  if (c.needs_postgres) SKIP_WITHOUT_BACKEND(Backend::kPostgres);
  TempDir dir;
  fs::create_directory(dir / "run");
  CopyExample("platewatch-pair", dir / "run");
  std::vector<std::string> env;
  testing::RunLimits limits;
  limits.seconds = 60;
  std::string program = PLATEWATCH_EXE;
  const std::string location = c.make(dir, env, limits, program);
  if (location.empty()) GTEST_SKIP() << "there is no user nobody to run as";
  const fs::path json = dir / "run" / "r.json";
  const auto begin = std::chrono::steady_clock::now();
  auto run = RunProgram(
      program, {"--dir", (dir / "run").native(), "--history", location, "--json", json.native()},
      env, limits);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(run.status, 3) << run.err;
  if (c.within_seconds > 0) {
    EXPECT_LT(took.count(), c.within_seconds);
  }
  EXPECT_TRUE(fs::exists(dir / "run" / "Graphic.bmp"));
  const std::string displayed = c.displayed.empty() ? history::Displayed(location) : c.displayed;
  const std::string said = "platewatch: --history " + displayed + " could not be written: ";
  const size_t at = run.err.find(said);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.cause, at + said.size()), std::string::npos) << run.err;
  std::ifstream in(json);
  const nlohmann::json doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["exit_status"], 3);
  ASSERT_EQ(doc["failed_outputs"].size(), 1u);
  EXPECT_EQ(doc["failed_outputs"][0]["option"], "--history");
  EXPECT_EQ(doc["failed_outputs"][0]["path"], displayed);
  EXPECT_NE(doc["failed_outputs"][0]["cause"].get<std::string>().find(c.cause), std::string::npos);
  for (const std::string& secret :
       {c.password, std::string(std::getenv("PGPASSWORD") ? std::getenv("PGPASSWORD") : "")}) {
    if (secret.empty()) continue;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(doc.dump().find(secret), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, UnwritableHistory, ::testing::ValuesIn(kUnwritable));

// The exact words for a history whose folder is missing, in the programs
// that make a history.
TEST(HistoryFolder, AMissingFolderIsNamed) {
  TempDir dir;
  fs::create_directory(dir / "run");
  CopyExample("ballmap", dir / "run");
  const fs::path missing = dir / "lab" / "2026";
  const std::string location = (missing / "h.db").native();
  const std::string cause = "its folder " + missing.native() +
                            " does not exist; SQLite does not create folders: create it first\n";
  auto run = RunProgram(BALLMAP_EXE, {"--dir", (dir / "run").native(), "--history", location});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err, "ballmap: --history " + location + " could not be written: " + cause);

  TestHistory source(Backend::kSqlite);
  OpenHistory(source.Location(), true);
  auto copy = RunProgram(HISTORY_EXE, {"copy", source.Location(), location});
  EXPECT_EQ(copy.status, 2) << copy.err;
  EXPECT_EQ(copy.err, "ballplate-history: " + location + ": " + cause);
  EXPECT_FALSE(fs::exists(dir / "lab"));
}

// libpq's messages run over several lines, the further ones indented with a
// tab: every program shows each of them on its own line, indented alike.
TEST(HistoryServerMessage, FurtherLinesAreIndentedInEveryProgram) {
  TempDir dir;
  fs::create_directory(dir / "run");
  CopyExample("platewatch-pair", dir / "run");
  const std::string location = "postgresql://lab@127.0.0.1:1/checks";
  const std::string refused =
      "cannot connect: connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
      "    Is the server running on that host and accepting TCP/IP connections?\n";
  const struct {
    std::string exe;
    std::vector<std::string> args;
    std::string said;
  } runs[] = {
      {PLATEWATCH_EXE, {"--dir", (dir / "run").native(), "--history", location},
       "platewatch: --history " + location + " could not be written: "},
      {TREND_EXE, {"--history", location}, "ballplate-trend: " + location + ": "},
      {HISTORY_EXE, {"--history", location, "list"}, "ballplate-history: " + location + ": "},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.exe);
    auto run = RunProgram(r.exe, r.args, {"PGCONNECT_TIMEOUT=5"});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(testing::Has(run.err, r.said + refused)) << run.err;
    EXPECT_FALSE(testing::Has(run.err, "\\x09")) << run.err;
  }
}

}  // namespace
}  // namespace ballplate
