// Looking after a history, over both stores: corrections kept with their
// old values, the whole history verified, readers that change nothing.
#include "history_upkeep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "history_schema.h"
#include "history_sql.h"
#include "history_store.h"
#include "test_history.h"

namespace ballplate::history {
namespace {

using testing::Backend;
using testing::TestHistory;

CheckRecord Check(const std::string& machine, const std::string& digest) {
  CheckRecord c;
  c.program = "platewatch";
  c.version = "0.1.0";
  c.machine = machine;
  c.plate = "P-17";
  c.measured_at = "2026-03-01T08:30:00Z";
  c.evaluated_at = "2026-03-02T10:00:00Z";
  c.folder = "/lab/checks/2026-03-01";
  c.inputs = {{"VAR.txt", std::string(64, 'a')}, {"MESSDATA.txt", digest}};
  c.outcome = "report";
  c.figures.largest_deviation_um = 2.62;
  c.figures.pair_count = 1;
  c.pairs = [](const std::function<void(const PairResult&)>& sink) {
    sink({1, 2, 100.0, 100.00123, 1.23, 2.1, true});
  };
  return c;
}

class HistoryUpkeep : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    history_ = std::make_unique<TestHistory>(GetParam());
    auto store = OpenHistory(history_->Location(), true);
    ASSERT_TRUE(store->Record(Check("CMM-1", "one")));
    ASSERT_TRUE(store->Record(Check("CMM-2", "two")));
    // The same inputs measured on another machine.
    ASSERT_TRUE(store->Record(Check("CMM-3", "two")));
  }
  std::unique_ptr<TestHistory> history_;
};

TEST_P(HistoryUpkeep, AmendmentsKeepTheOldValues) {
  auto store = OpenHistory(history_->Location(), false);
  const std::vector<Amendment> made =
      Amend(*store, 1, {"CMM-9", "", "2026-03-01T10:30:00+01:00"}, "anna", "2026-12-16T00:00:00Z");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].field, "machine");
  EXPECT_EQ(made[1].field, "plate");
  EXPECT_EQ(made[1].old_value, "P-17");
  EXPECT_EQ(made[1].new_value, std::nullopt);  // an empty plate removes it
  EXPECT_EQ(made[2].new_value, "2026-03-01T09:30:00Z");

  const StoredCheck amended = *FindCheck(*store, 1);
  EXPECT_EQ(amended.machine, "CMM-9");
  EXPECT_EQ(amended.plate, std::nullopt);
  EXPECT_EQ(amended.measured_at, "2026-03-01T09:30:00Z");
  // The key follows the machine: evaluating the same inputs for CMM-9 again
  // adds nothing, for CMM-1 it is a check of its own.
  EXPECT_FALSE(store->Record(Check("CMM-9", "one")));
  const std::vector<Amendment> kept = Amendments(*store, {});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].user_name, "anna");
  EXPECT_EQ(kept[0].old_value, "CMM-1");
  CheckFilter other;
  other.machine = "CMM-2";
  EXPECT_TRUE(Amendments(*store, other).empty());

  struct Refused {
    std::int64_t id;
    IdentityChange change;
    const char* cause;
  } refused[] = {
      {7, {"X", {}, {}}, "there is no check 7"},
      {2, {"CMM-2", {}, {}}, "check 2 has these values already"},
      {2, {"", {}, {}}, "a machine's name cannot be empty"},
      {2, {{}, {}, "yesterday"}, "\"yesterday\" is no ISO 8601 time of the years 0000 to 9999"},
      {2, {"CMM-3", {}, {}}, "check 3 holds the same inputs for machine \"CMM-3\" already"},
  };
  for (const Refused& r : refused) {
    try {
      Amend(*store, r.id, r.change, "anna", "2026-12-16T00:00:00Z");
      ADD_FAILURE() << r.cause;
    } catch (const HistoryError& error) {
      EXPECT_EQ(error.cause(), r.cause);
    }
  }
  EXPECT_EQ(Amendments(*store, {}).size(), 3u);
  EXPECT_EQ(FindCheck(*store, 2)->machine, "CMM-2");
}

TEST_P(HistoryUpkeep, VerifyNamesEveryDamage) {
  {
    auto store = OpenHistoryForReading(history_->Location());
    const VerifyReport sound = Verify(*store);
    EXPECT_EQ(sound.schema_version, SchemaMigrations().back().version);
    EXPECT_EQ(sound.checks, 3);
    EXPECT_EQ(sound.inputs, 6);
    EXPECT_EQ(sound.pairs, 3);
    EXPECT_TRUE(sound.problems.empty()) << sound.problems.front();
  }
  history_->Execute("UPDATE checks SET measured_at = '10000-01-01T00:00:00Z' WHERE id = 1");
  history_->Execute("UPDATE checks SET machine = 'CMM-7' WHERE id = 2");
  history_->Execute("UPDATE checks SET evaluated_at = '2026-03-02T10:00:00' WHERE id = 3");
  history_->Execute("DELETE FROM pairs WHERE check_id = 3");
  history_->Execute(
      "INSERT INTO pairs (check_id, i, j, nominal_mm, measured_mm, deviation_um)"
      " VALUES (99, 1, 2, 1, 1, 0)");
  std::vector<std::string> expected = {"1 rows of pairs belong to no check"};
  if (GetParam() == Backend::kSqlite) {
    // SQLite keeps whatever it is given, also text in a column of numbers.
    history_->Execute("UPDATE checks SET largest_deviation_um = 'abc' WHERE id = 3");
    expected.push_back("check 3: largest_deviation_um is no number");
  }
  for (const char* problem :
       {"check 1: measured_at \"10000-01-01T00:00:00Z\" is no time as the history stores it "
        "(2026-03-01T08:30:00Z)",
        "check 2: its key does not match its program, machine, outcome and inputs (changed other "
        "than by an amendment)",
        "check 3: evaluated_at \"2026-03-02T10:00:00\" is no time as the history stores it "
        "(2026-03-01T08:30:00Z)",
        "check 3: 0 pair rows of 1 pairs"}) {
    expected.push_back(problem);
  }
  auto store = OpenHistoryForReading(history_->Location());
  const VerifyReport damaged = Verify(*store);
  EXPECT_EQ(damaged.problems, expected);
}

// A history of an older schema that a reader may not bring up to date: its
// checks read with the newer figures empty, and it copies and verifies.
TEST_P(HistoryUpkeep, AnOlderSchemaIsReadWithoutItsNewerColumns) {
  // A check recorded, then the history taken back to the version before:
  // the columns the last version added dropped.
  TestHistory old(GetParam());
  ASSERT_TRUE(OpenHistory(old.Location(), true)->Record(Check("CMM-1", "one")));
  const int latest = SchemaMigrations().back().version;
  for (const CheckColumn& column : kCheckColumns) {
    if (column.since == latest) {
      old.Execute(std::string("ALTER TABLE checks DROP COLUMN ") + column.name);
    }
  }
  old.Execute("UPDATE schema_version SET version = " + std::to_string(latest - 1));
  auto reader = OpenHistoryForReading(old.Location());
  const std::vector<StoredCheck> checks = reader->Checks({});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].machine, "CMM-1");
  EXPECT_EQ(checks[0].figures.verdict, std::nullopt);
  EXPECT_EQ(FindCheck(*reader, checks[0].id)->check_key, checks[0].check_key);
  const VerifyReport report = Verify(*reader);
  EXPECT_EQ(report.schema_version, latest - 1);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  TestHistory copy(GetParam());
  auto target = OpenHistory(copy.Location(), true);
  EXPECT_EQ(Copy(*reader, *target, {}, [](const CopyProgress&) {}).added, 1);
  EXPECT_EQ(target->Checks({}).at(0).check_key, checks[0].check_key);
}

// A reader leaves no file and no lock behind, sees what a writer adds while
// it is open, and cannot write.
TEST_P(HistoryUpkeep, ReadersChangeNothing) {
  namespace fs = std::filesystem;
  auto files = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(history_->Dir().Path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> before = files();
  auto reader = OpenHistoryForReading(history_->Location());
  EXPECT_EQ(reader->Checks({}).size(), 3u);
  EXPECT_EQ(files(), before);
  {
    auto writer = OpenHistory(history_->Location(), false);
    ASSERT_TRUE(writer->Record(Check("CMM-4", "four")));
  }
  EXPECT_EQ(reader->Checks({}).size(), 4u);
  EXPECT_EQ(files(), before);
  EXPECT_THROW(reader->Record(Check("CMM-5", "five")), HistoryError);
  EXPECT_EQ(reader->Checks({}).size(), 4u);
  reader.reset();
  EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryUpkeep,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::BackendParamName);

}  // namespace
}  // namespace ballplate::history
