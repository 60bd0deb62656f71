// The history's stores, one suite over both: what goes in comes out, the
// same check is kept once, schema versions, programs writing at once.
#include "history_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "history_schema.h"
#include "history_sql.h"
#include "test_history.h"

namespace ballplate::history {
namespace {

using testing::Backend;
using testing::TestHistory;

CheckRecord PlatewatchCheck(const std::string& machine, const std::string& messdata_digest) {
  CheckRecord c;
  c.program = "platewatch";
  c.version = "0.1.0";
  c.machine = machine;
  c.plate = "P-17";
  c.measured_at = "2026-03-01T08:30:00Z";
  c.evaluated_at = "2026-03-02T10:00:00Z";
  c.folder = "/lab/checks/2026-03-01";
  c.inputs = {{"VAR.txt", std::string(64, 'a')}, {"MESSDATA.txt", messdata_digest}};
  c.outcome = "report";
  c.figures.largest_deviation_um = 2.62;
  c.figures.pairs_outside = 1;
  c.figures.pair_count = 3;
  c.figures.utilisation_percent = 105.996162045763;
  c.figures.mean_deviation_um = -0.1 / 3;
  c.figures.slope_um_per_m = 3.58231546095636;
  c.figures.slope_offset_um = -0.189427318539392;
  c.figures.slope_standard_error_um_per_m = 0.949853562705789;
  c.pairs = [](const std::function<void(const PairResult&)>& sink) {
    sink({1, 2, 100.0, 100.00123, 1.23, 2.1, true});
    sink({1, 3, 200.0, 199.99738, -2.62, 2.2, false});
    sink({2, 3, 100.0, 100.00129, 1.2900000000000001, std::nullopt, std::nullopt});
  };
  return c;
}

CheckRecord BallmapCheck(const std::string& machine) {
  CheckRecord c;
  c.program = "ballmap";
  c.version = "0.1.0";
  c.machine = machine;
  c.measured_at = "2026-02-01T08:00:00Z";
  c.evaluated_at = "2026-02-01T09:00:00Z";
  c.folder = "/lab/checks/2026-02-01";
  c.inputs = {{"MEAS_POS.txt", std::string(64, 'b')}};
  c.outcome = "report";
  c.figures.largest_deviation_um = 2.64015153590438;
  c.figures.largest_form_um = 2.72;
  c.spheres = [](const std::function<void(const SphereResult&)>& sink) {
    sink({1, 0, 0, 0.00018, 3e-05, 0.00198, 0.00018, 3e-05, 0.000182482875808784});
    sink({2, 99.99853, 0, 99.99645, -0.00029, 0.00176, -0.00208, -0.00029, 0.0021001});
  };
  return c;
}

class HistoryStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    history_ = std::make_unique<TestHistory>(GetParam());
  }
  std::unique_ptr<HistoryStore> Open() { return OpenHistory(history_->Location(), true); }

  std::unique_ptr<TestHistory> history_;
};

TEST_P(HistoryStoreTest, WhatIsRecordedIsReadBack) {
  auto store = Open();
  ASSERT_TRUE(store->Record(BallmapCheck("CMM 1")));
  ASSERT_TRUE(store->Record(PlatewatchCheck("CMM 1", std::string(64, 'c'))));
  ASSERT_TRUE(store->Record(PlatewatchCheck("CMM 2", std::string(64, 'c'))));

  const std::vector<StoredCheck> checks = store->Checks({});
  ASSERT_EQ(checks.size(), 3u);
  // By machine, program, time.
  EXPECT_EQ(checks[0].program, "ballmap");
  EXPECT_EQ(checks[1].machine, "CMM 1");
  EXPECT_EQ(checks[2].machine, "CMM 2");
  const StoredCheck& p = checks[1];
  const CheckRecord want = PlatewatchCheck("CMM 1", "");
  EXPECT_EQ(p.version, want.version);
  EXPECT_EQ(p.plate, want.plate);
  EXPECT_EQ(p.measured_at, want.measured_at);
  EXPECT_EQ(p.evaluated_at, want.evaluated_at);
  EXPECT_EQ(p.folder, want.folder);
  EXPECT_EQ(p.outcome, "report");
  EXPECT_EQ(p.exit_status, 0);
  // Every figure comes back to the bit.
  EXPECT_EQ(p.figures.largest_deviation_um, want.figures.largest_deviation_um);
  EXPECT_EQ(p.figures.largest_form_um, std::nullopt);
  EXPECT_EQ(p.figures.pairs_outside, 1);
  EXPECT_EQ(p.figures.pair_count, 3);
  EXPECT_EQ(p.figures.utilisation_percent, want.figures.utilisation_percent);
  EXPECT_EQ(p.figures.mean_deviation_um, want.figures.mean_deviation_um);
  EXPECT_EQ(p.figures.slope_um_per_m, want.figures.slope_um_per_m);
  EXPECT_EQ(p.figures.slope_offset_um, want.figures.slope_offset_um);
  EXPECT_EQ(p.figures.slope_standard_error_um_per_m, want.figures.slope_standard_error_um_per_m);
  EXPECT_EQ(checks[0].plate, std::nullopt);
  EXPECT_EQ(checks[0].figures.largest_form_um, 2.72);

  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs"), "6");
  EXPECT_EQ(history_->Query("SELECT count(*) FROM inputs"), "5");
  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs WHERE permitted_um IS NULL"), "2");

  const std::vector<SeriesPoint> pair = store->PairSeries({}, 1, 3);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].machine, "CMM 1");
  EXPECT_EQ(pair[0].measured_at, "2026-03-01T08:30:00Z");
  EXPECT_EQ(pair[0].value, -2.62);
  EXPECT_EQ(pair[0].check_id, p.id);
  const std::vector<SeriesPoint> sphere = store->SphereSeries({}, 2);
  ASSERT_EQ(sphere.size(), 1u);
  EXPECT_DOUBLE_EQ(sphere[0].value, 2.1001);  // µm
  EXPECT_TRUE(store->PairSeries({}, 3, 4).empty());
}

// Every value of a sphere's and a pair's row in its own column, and the
// rows under their check: the values are all different, so that two columns
// swapped show.
TEST_P(HistoryStoreTest, SphereAndPairRowsKeepEveryValueInItsColumn) {
  auto store = Open();
  CheckRecord ballmap = BallmapCheck("CMM 1");
  ballmap.spheres = [](const std::function<void(const SphereResult&)>& sink) {
    sink({7, 1.5, 2.5, 3.5, 4.5, 0.25, 0.125, 0.0625, 0.03125});
  };
  CheckRecord platewatch = PlatewatchCheck("CMM 1", std::string(64, 'c'));
  platewatch.pairs = [](const std::function<void(const PairResult&)>& sink) {
    sink({4, 9, 100.5, 100.25, 0.75, 2.5, true});
    sink({5, 9, 200.5, 200.25, 1.75, 3.5, false});
    sink({6, 9, 300.5, 300.25, 2.75, std::nullopt, std::nullopt});
  };
  ASSERT_TRUE(store->Record(ballmap));
  ASSERT_TRUE(store->Record(platewatch));
  const std::string spheres =
      "SELECT count(*) FROM spheres s JOIN checks c ON c.id = s.check_id"
      " WHERE c.program = 'ballmap' AND ";
  const std::string pairs =
      "SELECT count(*) FROM pairs p JOIN checks c ON c.id = p.check_id"
      " WHERE c.program = 'platewatch' AND ";
  for (const std::string& query : {
           spheres + "s.sphere = 7 AND s.nominal_x_mm = 1.5 AND s.nominal_y_mm = 2.5"
                     " AND s.measured_x_mm = 3.5 AND s.measured_y_mm = 4.5 AND s.form_mm = 0.25"
                     " AND s.dev_x_mm = 0.125 AND s.dev_y_mm = 0.0625"
                     " AND s.radial_deviation_mm = 0.03125",
           pairs + "p.i = 4 AND p.j = 9 AND p.nominal_mm = 100.5 AND p.measured_mm = 100.25"
                   " AND p.deviation_um = 0.75 AND p.permitted_um = 2.5 AND p.within = TRUE",
           pairs + "p.i = 5 AND p.permitted_um = 3.5 AND p.within = FALSE",
           pairs + "p.i = 6 AND p.deviation_um = 2.75 AND p.permitted_um IS NULL"
                   " AND p.within IS NULL",
       }) {
    EXPECT_EQ(history_->Query(query), "1") << query;
  }
}

// The declared columns are those the schema's tables have, in their order,
// each of the type it is read and (PostgreSQL) written as.
TEST_P(HistoryStoreTest, DeclaredColumnsAreTheTablesColumns) {
  Open();
  const bool sqlite = GetParam() == Backend::kSqlite;
  // "name TYPE, ..." of a table's columns, or their names alone.
  auto columns = [&](const std::string& table, bool typed) {
    if (sqlite) {
      return history_->Query("SELECT group_concat(c, ', ') FROM (SELECT name" +
                             std::string(typed ? " || ' ' || type" : "") +
                             " AS c FROM pragma_table_info('" + table + "') ORDER BY cid)");
    }
    return history_->Query("SELECT string_agg(column_name" +
                           std::string(typed ? " || ' ' || upper(data_type)" : "") +
                           ", ', ' ORDER BY ordinal_position) FROM information_schema.columns"
                           " WHERE table_schema = current_schema() AND table_name = '" +
                           table + "'");
  };
  std::string checks;
  for (const CheckColumn& column : kCheckColumns) {
    const char* type = column.postgres_type;
    if (sqlite) {
      type = column.type == ColumnType::kText      ? "TEXT"
             : column.type == ColumnType::kInteger ? "INTEGER"
                                                   : "REAL";
    }
    checks += (checks.empty() ? "" : ", ") + std::string(column.name) + " " + type;
  }
  EXPECT_EQ(columns("checks", true), checks);
  std::string spheres = "check_id", pairs = "check_id";
  for (const auto& column : kSphereColumns) spheres += std::string(", ") + column.name;
  for (const auto& column : kPairColumns) pairs += std::string(", ") + column.name;
  EXPECT_EQ(columns("spheres", false), spheres);
  EXPECT_EQ(columns("pairs", false), pairs);
}

TEST_P(HistoryStoreTest, FiltersChooseMachineProgramAndTime) {
  auto store = Open();
  ASSERT_TRUE(store->Record(BallmapCheck("CMM 1")));
  ASSERT_TRUE(store->Record(PlatewatchCheck("CMM 1", std::string(64, 'c'))));
  ASSERT_TRUE(store->Record(PlatewatchCheck("CMM 2", std::string(64, 'c'))));
  struct Case {
    CheckFilter filter;
    size_t checks;
  } cases[] = {
      {{.machine = "CMM 2"}, 1},
      {{.program = "platewatch"}, 2},
      {{.machine = "CMM 1", .program = "ballmap"}, 1},
      {{.machine = "CMM 3"}, 0},
      {{.since = "2026-03-01T08:30:00Z"}, 2},       // inclusive
      {{.since = "2026-03-01T09:30:00+01:00"}, 2},  // the same time elsewhere
      {{.since = "2026-03-01T08:30:01Z"}, 0},
      {{.until = "2026-02-01T08:00:00Z"}, 1},  // inclusive
      {{.since = "2026-01-01", .until = "2026-02-28"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.machine.value_or("-") + " " + c.filter.program.value_or("-") + " " +
                 c.filter.since.value_or("-") + " " + c.filter.until.value_or("-"));
    EXPECT_EQ(store->Checks(c.filter).size(), c.checks);
  }
  EXPECT_EQ(store->PairSeries({.machine = "CMM 2"}, 1, 2).size(), 1u);
  try {
    store->Checks({.since = "last week"});
    ADD_FAILURE() << "a time that is none was taken";
  } catch (const HistoryError& error) {
    EXPECT_EQ(error.cause(), "\"last week\" is not an ISO 8601 time");
  }
}

TEST_P(HistoryStoreTest, TheSameCheckIsKeptOnce) {
  auto store = Open();
  const CheckRecord check = PlatewatchCheck("CMM 1", std::string(64, 'c'));
  EXPECT_TRUE(store->Record(check));
  CheckRecord again = check;
  again.evaluated_at = "2026-04-01T00:00:00Z";  // evaluated later, elsewhere: the same check
  again.folder = "/archive/copy";
  again.plate = "other";
  EXPECT_FALSE(store->Record(again));
  EXPECT_FALSE(OpenHistory(history_->Location(), false)->Record(check));
  EXPECT_TRUE(store->Record(PlatewatchCheck("CMM 2", std::string(64, 'c'))));  // machine
  EXPECT_TRUE(store->Record(PlatewatchCheck("CMM 1", std::string(64, 'd'))));  // an input
  CheckRecord ballmap = check;
  ballmap.program = "ballmap";
  EXPECT_TRUE(store->Record(ballmap));
  EXPECT_EQ(store->Checks({}).size(), 4u);
  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs"), "12");
}

TEST_P(HistoryStoreTest, FailuresAreKeptAndLeftOutOfSeries) {
  auto store = Open();
  CheckRecord failure = PlatewatchCheck("CMM 1", std::string(64, 'c'));
  failure.outcome = "failure";
  failure.exit_status = 1;
  failure.failure_message = "PROBLEM MIT DER MESSDATA.TXT";
  failure.failure_cause = "MESSDATA.txt:7: field 3: \"0.0x2\" is not a number";
  failure.figures = {};
  ASSERT_TRUE(store->Record(failure));
  // A failure of the same inputs in another folder is another check; the
  // report of the same inputs too.
  failure.folder = "/lab/elsewhere";
  ASSERT_TRUE(store->Record(failure));
  ASSERT_TRUE(store->Record(PlatewatchCheck("CMM 1", std::string(64, 'c'))));
  const std::vector<StoredCheck> checks = store->Checks({});
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].outcome, "failure");
  EXPECT_EQ(checks[0].exit_status, 1);
  EXPECT_EQ(checks[0].failure_message, "PROBLEM MIT DER MESSDATA.TXT");
  EXPECT_EQ(history_->Query("SELECT failure_cause FROM checks ORDER BY id LIMIT 1"),
            failure.failure_cause);
  EXPECT_EQ(checks[0].figures.utilisation_percent, std::nullopt);
  EXPECT_EQ(store->PairSeries({}, 1, 2).size(), 1u);
}

TEST_P(HistoryStoreTest, AwkwardTextsComeBackUnchanged) {
  auto store = Open();
  const std::string awkward =
      "Werk 2 'Halle \"B\"'; DROP TABLE checks; -- C:\\Messung\\ Übergröße 測定 ";
  CheckRecord check = PlatewatchCheck(awkward, std::string(64, 'c'));
  check.folder = "/lab/" + awkward + "/2026";
  check.plate = awkward;
  check.inputs.push_back({awkward, std::string(64, 'e')});
  ASSERT_TRUE(store->Record(check));
  const std::vector<StoredCheck> checks = store->Checks({.machine = awkward});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].machine, awkward);
  EXPECT_EQ(checks[0].folder, check.folder);
  EXPECT_EQ(checks[0].plate, awkward);
  EXPECT_EQ(store->PairSeries({.machine = awkward}, 1, 2).size(), 1u);
  EXPECT_FALSE(store->Record(check));
}

TEST_P(HistoryStoreTest, OlderSchemaIsMigratedNewerRefused) {
  ASSERT_TRUE(Open()->Record(PlatewatchCheck("CMM 1", std::string(64, 'c'))));
  // A later build adds a column: its migration runs on the older history in
  // place and keeps what is there.
  std::vector<Migration> later = SchemaMigrations();
  const int next = later.back().version + 1;
  later.push_back({next,
                   {"ALTER TABLE checks ADD COLUMN operator TEXT"},
                   {"ALTER TABLE checks ADD COLUMN operator TEXT"}});
  auto migrated = OpenHistoryWith(history_->Location(), false, later);
  EXPECT_EQ(history_->Query("SELECT version FROM schema_version"), std::to_string(next));
  EXPECT_EQ(history_->Query("SELECT count(*) FROM checks WHERE operator IS NULL"), "1");
  EXPECT_EQ(migrated->Checks({}).size(), 1u);
  EXPECT_EQ(migrated->PairSeries({}, 1, 3).size(), 1u);
  ASSERT_TRUE(migrated->Record(PlatewatchCheck("CMM 2", std::string(64, 'c'))));

  // This build knows only its own version: it refuses the newer history and
  // leaves it as it is.
  try {
    OpenHistory(history_->Location(), true);
    ADD_FAILURE() << "a newer history was opened";
  } catch (const HistoryError& error) {
    EXPECT_EQ(error.cause(), "the history has schema version " + std::to_string(next) +
                                 "; this program knows versions up to " + std::to_string(next - 1) +
                                 ": a newer program wrote it, use that one");
  }
  EXPECT_EQ(history_->Query("SELECT count(*) FROM checks"), "2");
}

// 8 programs, 25 checks each, all at once; each also records 5 checks that
// all of them record: 205 checks, none lost, none twice.
TEST_P(HistoryStoreTest, ProgramsWritingAtOnceLoseNothing) {
  Open();  // the schema, so that the writers race on the checks
  constexpr int kWriters = 8, kChecks = 25, kShared = 5;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        auto store = OpenHistory(history_->Location(), false);
        for (int k = 0; k < kChecks + kShared; ++k) {
          const bool shared = k >= kChecks;
          const std::string digest =
              shared ? "shared" + std::to_string(k) : std::to_string(w) + "/" + std::to_string(k);
          CheckRecord check = PlatewatchCheck("CMM " + std::to_string(w % 3), digest);
          if (shared) check.machine = "CMM shared";
          store->Record(check);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "writer %d: %s\n", w, error.what());
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(history_->Query("SELECT count(*) FROM checks"),
            std::to_string(kWriters * kChecks + kShared));
  EXPECT_EQ(history_->Query("SELECT count(DISTINCT check_key) FROM checks"),
            std::to_string(kWriters * kChecks + kShared));
  EXPECT_EQ(history_->Query("SELECT count(*) FROM pairs"),
            std::to_string(3 * (kWriters * kChecks + kShared)));
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryStoreTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::BackendParamName);

// 8 programs record their first checks at once into an empty database, ten
// times over: the schema is made once, every check is kept.
TEST(HistoryPostgres, FirstWritersAtOnceLoseNothing) {
  SKIP_WITHOUT_BACKEND(Backend::kPostgres);
  constexpr int kRounds = 10, kWriters = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestHistory history(Backend::kPostgres);
    // The writers start together: each waits for the pipe to close.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        char byte;
        while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
        }
        int status = 0;
        try {
          OpenHistory(history.Location(), true)
              ->Record(PlatewatchCheck("CMM " + std::to_string(w), std::to_string(w)));
        } catch (const std::exception& error) {
          std::fprintf(stderr, "writer %d: %s\n", w, error.what());
          status = 1;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(history.Query("SELECT count(*) FROM checks"), std::to_string(kWriters));
    EXPECT_EQ(history.Query("SELECT count(*) FROM schema_version"), "1");
  }
}

// BALLPLATE_HISTORY_BUSY_TIMEOUT_MS for the length of a test.
class BusyTimeout {
 public:
  explicit BusyTimeout(const char* ms) { ::setenv("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS", ms, 1); }
  ~BusyTimeout() { ::unsetenv("BALLPLATE_HISTORY_BUSY_TIMEOUT_MS"); }
};

// Runs `step`, which a server keeps waiting: it fails with `cause` after
// about `limit_ms`, not before and not much later.
void ExpectGivesUp(const std::function<void()>& step, int limit_ms, const std::string& cause) {
  const auto begin = std::chrono::steady_clock::now();
  try {
    step();
    ADD_FAILURE() << "no failure";
  } catch (const HistoryError& error) {
    EXPECT_EQ(error.cause(), cause);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count();
  EXPECT_GE(ms, limit_ms - 50);
  EXPECT_LT(ms, limit_ms + 2000);
}

// A server that takes the connection and says nothing; the limit counts
// milliseconds, not the whole seconds of libpq's connect_timeout.
TEST(HistoryPostgres, AServerThatNeverAnswersFailsAtTheLimit) {
  testing::SilentServer server;
  const std::string location =
      "postgresql://lab:Geheim%2F7@127.0.0.1:" + std::to_string(server.Port()) + "/checks";
  const struct {
    const char* ms;
    int limit_ms;
    const char* shown;
  } cases[] = {{"1000", 1000, "1 s"}, {"250", 250, "0.25 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const BusyTimeout limit(c.ms);
    ExpectGivesUp([&] { OpenHistory(location, true); }, c.limit_ms,
                  std::string("cannot connect: the server did not answer within ") + c.shown);
  }
}

// Another session locks the table of checks and keeps it: the check is not
// recorded, and the lock wait ends on the server too.
TEST(HistoryPostgres, ATableLockedByAnotherSessionFailsAtTheLimit) {
  SKIP_WITHOUT_BACKEND(Backend::kPostgres);
  TestHistory history(Backend::kPostgres);
  OpenHistory(history.Location(), true);
  testing::OtherSession other(history.Location());
  other.Run("BEGIN");
  other.Run("LOCK TABLE checks IN ACCESS EXCLUSIVE MODE");
  const BusyTimeout limit("1000");
  ExpectGivesUp(
      [&] { OpenHistory(history.Location(), false)->Record(PlatewatchCheck("CMM 1", "x")); },
      1000, "cannot record the check: the server did not answer within 1 s");
  // The server ends the statement that waits for the lock by itself (its
  // client is gone, the lock still held), soon after the limit.
  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE NOT granted"
      " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";
  for (int k = 0; k < 40 && history.Query(waiting) != "0"; ++k) ::usleep(50'000);
  EXPECT_EQ(history.Query(waiting), "0");
  other.Run("ROLLBACK");
  EXPECT_EQ(history.Query("SELECT count(*) FROM checks"), "0");
}

// The history's own server process stops (SIGSTOP), between statements or
// while the pairs are sent: only the client's limit ends the wait.
TEST(HistoryPostgres, AStoppedServerProcessFailsAtTheLimit) {
  SKIP_WITHOUT_BACKEND(Backend::kPostgres);
  if (::geteuid() != 0) GTEST_SKIP() << "only root may stop the server's processes";
  TestHistory history(Backend::kPostgres);
  testing::OtherSession other(history.Location());
  const BusyTimeout limit("1000");
  const struct {
    const char* name;
    bool amid_pairs;
    const char* cause;
  } cases[] = {
      {"between_statements", false,
       "cannot record the check: the server did not answer within 1 s"},
      // Far more rows than the sockets' buffers hold.
      {"amid_pairs", true, "cannot record the check's pairs: the server did not answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("ballplate_") + c.name;
    auto store = OpenHistory(history.Location() + "?application_name=" + name, true);
    const pid_t pid = std::atoi(
        other.Run("SELECT pid FROM pg_stat_activity WHERE application_name = '" + name + "'")
            .c_str());
    if (pid <= 0) GTEST_SKIP() << "the server runs elsewhere";
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    CheckRecord check = PlatewatchCheck("CMM 1", name);
    if (c.amid_pairs) {
      // The COPY has begun with the first row; the server stops after it.
      check.pairs = [pid](const std::function<void(const PairResult&)>& sink) {
        for (long k = 0; k < 2'000'000; ++k) {
          if (k == 1) ::kill(pid, SIGSTOP);
          sink({1, k + 2, 100.0, 100.00123, 1.23, 2.1, true});
        }
      };
    } else {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    ExpectGivesUp([&] { store->Record(check); }, 1000, c.cause);
  }
  EXPECT_EQ(history.Query("SELECT count(*) FROM checks"), "0");
}

TEST(HistorySqlite, WhatIsNoHistoryIsRefused) {
  testing::TempDir dir;
  dir.Write("text.db", "this is a text, not a database\n");
  struct Case {
    std::string location;
    bool create;
    std::string cause;
  } cases[] = {
      {(dir / "text.db").native(), true, "cannot open it: file is not a database"},
      {(dir / "missing.db").native(), false, "there is no such history"},
      // What is no regular file: SQLite would put its journal beside it.
      {dir.Path().native(), true, "it is not a regular file"},
      {"/dev/null", true, "it is not a regular file"},
      {"", true, "the history's name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    try {
      OpenHistory(c.location, c.create);
      ADD_FAILURE() << "opened";
    } catch (const HistoryError& error) {
      EXPECT_EQ(error.cause(), c.cause);
    }
  }
  EXPECT_EQ(testing::ReadFile(dir / "text.db"), "this is a text, not a database\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(HistoryLocation, PostgresUrisAreKnownInAnyCase) {
  EXPECT_TRUE(IsPostgresUri("postgresql://db/x"));
  EXPECT_TRUE(IsPostgresUri("POSTGRESQL://db/x"));
  EXPECT_TRUE(IsPostgresUri("Postgres://db/x"));
  EXPECT_FALSE(IsPostgresUri("postgresql:/db/x"));
  EXPECT_FALSE(IsPostgresUri("lab/postgresql://db"));
  EXPECT_EQ(LibpqUri("POSTGRESQL://Lab@DB/Checks"), "postgresql://Lab@DB/Checks");
}

// A PostgreSQL history is shown by what libpq reads in it, never by the
// text: no password, no query parameter.
TEST(HistoryLocation, PasswordsAreNeverShown) {
  struct Case {
    std::string location, displayed;
    std::string secret;  // "" for none
  } cases[] = {
      {"/var/lib/lab/history.db", "/var/lib/lab/history.db", ""},
      {"postgresql://lab:s3cr%40t@db.lab:5432/checks", "postgresql://lab@db.lab:5432/checks",
       "s3cr@t"},
      {"postgres://lab:pw1@db/checks?sslmode=require&password=pw2", "postgresql://lab@db/checks",
       "pw2"},
      {"postgresql://lab@db/checks?sslpassword=Tls-Geheim", "postgresql://lab@db/checks",
       "Tls-Geheim"},
      // libpq decodes a parameter's name: this is the password.
      {"postgresql://db/checks?pass%77ord=Geheim%2F1", "postgresql://db/checks", "Geheim/1"},
      {"POSTGRESQL://Lab:Geheim2@DB:5433/Checks", "postgresql://Lab@DB:5433/Checks", "Geheim2"},
      // libpq ends the user at the first "@": the password's tail would be
      // the host.
      {"postgresql://lab:p@ssGeheim3@db/x", "postgresql://(unreadable URI)", "ssGeheim3"},
      {"postgresql://db/x?nonsense=Geheim4", "postgresql://(unreadable URI)", "Geheim4"},
      {"postgresql:///checks", "postgresql:///checks", ""},
      {"postgresql://[::1]:5432,db2:5433/x?user=lab", "postgresql://lab@[::1]:5432,db2:5433/x", ""},
      {"postgresql://%2Frun%2Fpg/x?user=l%40b", "postgresql://l%40b@%2Frun%2Fpg/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(Displayed(c.location), c.displayed);
    if (c.secret.empty()) continue;
    if (c.displayed == "postgresql://(unreadable URI)") {
      // Refused before any connection, the cause quoting nothing of it.
      try {
        OpenHistory(c.location, false);
        ADD_FAILURE() << "opened";
      } catch (const HistoryError& error) {
        EXPECT_EQ(std::string(error.what()).find(c.secret), std::string::npos) << error.what();
        EXPECT_EQ(error.cause().rfind("cannot read the URI: ", 0), 0u) << error.cause();
      }
      continue;
    }
    // A message that quotes the secret (as libpq may) or the whole URI.
    const std::string sanitised =
        Sanitised("failed for \"" + c.secret + "\" at " + c.location + "\n", c.location);
    EXPECT_EQ(sanitised.find(c.secret), std::string::npos) << sanitised;
  }
  EXPECT_EQ(Sanitised("password authentication failed for user \"lab\" (s3cr@t)\n",
                      "postgresql://lab:s3cr%40t@db/x"),
            "password authentication failed for user \"lab\" (***)");
}

TEST(HistoryKey, NamesProgramMachineOutcomeAndInputs) {
  const CheckRecord base = PlatewatchCheck("CMM 1", std::string(64, 'c'));
  const std::string key = CheckKey(base);
  EXPECT_EQ(key.size(), 64u);
  CheckRecord other = base;
  other.measured_at = "2020-01-01T00:00:00Z";
  other.folder = "/elsewhere";
  EXPECT_EQ(CheckKey(other), key);
  // Parts are kept apart: "ab" + "c" is not "a" + "bc".
  CheckRecord a = base, b = base;
  a.inputs = {{"ab", "c"}};
  b.inputs = {{"a", "bc"}};
  EXPECT_NE(CheckKey(a), CheckKey(b));
}

}  // namespace
}  // namespace ballplate::history
