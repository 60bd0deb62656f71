// The history in an SQLite file: WAL, so that readers never wait for a
// writer; a busy timeout, so that writers queue; one transaction per check.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "history_schema.h"

namespace ballplate::history {
namespace {

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** Out() { return &stmt_; }
  sqlite3_stmt* Get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteHistory final : public HistoryStore {
 public:
  SqliteHistory(const std::string& path, bool create, const std::vector<Migration>& migrations);
  ~SqliteHistory() override { sqlite3_close_v2(db_); }

  bool Record(const CheckRecord& check) override;
  std::vector<StoredCheck> Checks(const CheckFilter& filter) override;
  std::vector<SeriesPoint> SphereSeries(const CheckFilter& filter, long sphere) override;
  std::vector<SeriesPoint> PairSeries(const CheckFilter& filter, long i, long j) override;

 private:
  [[noreturn]] void Fail(const std::string& doing) const;
  void Exec(const char* sql, const char* doing) const;
  void Prepare(Statement& statement, const char* sql) const;
  // Steps a statement that returns no row (or whose rows are not wanted).
  void Done(sqlite3_stmt* stmt, const char* doing) const;
  int Version() const;
  void Migrate(const std::vector<Migration>& migrations);
  void BindFilter(sqlite3_stmt* stmt, const CheckFilter& filter) const;
  std::vector<SeriesPoint> Series(const char* sql, const CheckFilter& filter,
                                  std::initializer_list<long> keys, double factor);

  std::string displayed_;
  sqlite3* db_ = nullptr;
};

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

template <typename T>
void BindOptional(sqlite3_stmt* stmt, int index, const std::optional<T>& value) {
  if (!value) {
    sqlite3_bind_null(stmt, index);
  } else if constexpr (std::is_same_v<T, double>) {
    sqlite3_bind_double(stmt, index, *value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    BindText(stmt, index, *value);
  } else {
    sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(*value));
  }
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(stmt, column));
}

std::optional<double> ColumnDouble(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt, column);
}

std::optional<long> ColumnLong(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return static_cast<long>(sqlite3_column_int64(stmt, column));
}

// The filter's conditions on the checks c, the values bound as ?1 to ?4.
#define FILTER                                                         \
  " (?1 IS NULL OR c.machine = ?1) AND (?2 IS NULL OR c.program = ?2)" \
  " AND (?3 IS NULL OR c.measured_at >= ?3) AND (?4 IS NULL OR c.measured_at <= ?4)"
#define ORDER " ORDER BY c.machine, c.program, c.measured_at, c.id"

SqliteHistory::SqliteHistory(const std::string& path, bool create,
                             const std::vector<Migration>& migrations)
    : displayed_(path) {
  struct stat info {};
  if (!create && ::stat(path.c_str(), &info) != 0) {
    throw HistoryError(displayed_, "there is no such history");
  }
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (db_ == nullptr) throw HistoryError(displayed_, "out of memory");
  // A constructor that throws has no destructor run: the handle is closed here.
  try {
    if (opened != SQLITE_OK) Fail("cannot open it");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BusyTimeoutMs());
    // Checks the header too: a file that is no database fails here.
    Exec("PRAGMA journal_mode=WAL", "cannot open it");
    // Commits are not synced one by one: the last writer's close copies the
    // log into the file and syncs it, so that the file alone holds every
    // check once a run has ended (a copy of it is a whole history).
    Exec("PRAGMA synchronous=NORMAL", "cannot open it");
    Migrate(migrations);
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
}

void SqliteHistory::Fail(const std::string& doing) const {
  std::string cause = sqlite3_errmsg(db_);
  const int code = sqlite3_errcode(db_) & 0xff;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    cause += " (another program held it for more than " + std::to_string(BusyTimeoutMs()) + " ms)";
  }
  throw HistoryError(displayed_, doing + ": " + cause);
}

void SqliteHistory::Exec(const char* sql, const char* doing) const {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(doing);
}

void SqliteHistory::Prepare(Statement& statement, const char* sql) const {
  if (sqlite3_prepare_v2(db_, sql, -1, statement.Out(), nullptr) != SQLITE_OK) {
    Fail("cannot read it");
  }
}

void SqliteHistory::Done(sqlite3_stmt* stmt, const char* doing) const {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(doing);
  sqlite3_reset(stmt);
}

// The schema version: 0 for an empty database; a database that holds other
// tables is not a history.
int SqliteHistory::Version() const {
  Statement has;
  Prepare(has,
          "SELECT count(*), coalesce(sum(name = 'schema_version'), 0) FROM sqlite_master"
          " WHERE type = 'table'");
  if (sqlite3_step(has.Get()) != SQLITE_ROW) Fail("cannot read it");
  const auto tables = sqlite3_column_int64(has.Get(), 0);
  const auto versioned = sqlite3_column_int64(has.Get(), 1);
  if (tables == 0) return 0;
  if (versioned == 0) {
    throw HistoryError(displayed_,
                       "the database holds tables of its own and no schema_version: it is no "
                       "check history");
  }
  Statement version;
  Prepare(version, "SELECT max(version) FROM schema_version");
  if (sqlite3_step(version.Get()) != SQLITE_ROW) Fail("cannot read it");
  return sqlite3_column_int(version.Get(), 0);
}

void SqliteHistory::Migrate(const std::vector<Migration>& migrations) {
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  int version = Version();
  if (version == latest) return;
  if (version > latest) throw HistoryError(displayed_, NewerSchemaMessage(version, latest));
  // Another program may be migrating at the same time: look again once the
  // write lock is ours.
  Exec("BEGIN IMMEDIATE", "cannot migrate it");
  try {
    version = Version();
    if (version > latest) throw HistoryError(displayed_, NewerSchemaMessage(version, latest));
    for (const Migration& migration : migrations) {
      if (migration.version <= version) continue;
      for (const std::string& sql : migration.sqlite) Exec(sql.c_str(), "cannot migrate it");
    }
    if (version < latest) {
      Exec("DELETE FROM schema_version", "cannot migrate it");
      Statement set;
      Prepare(set, "INSERT INTO schema_version (version) VALUES (?1)");
      sqlite3_bind_int(set.Get(), 1, latest);
      Done(set.Get(), "cannot migrate it");
    }
    Exec("COMMIT", "cannot migrate it");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool SqliteHistory::Record(const CheckRecord& check) {
  const std::string key = CheckKey(check);
  Statement insert_check, insert_input, insert_sphere, insert_pair;
  Prepare(insert_check,
          "INSERT INTO checks (check_key, program, version, machine, plate, measured_at,"
          " evaluated_at, folder, outcome, exit_status, failure_message, failure_cause,"
          " largest_deviation_um, largest_form_um, pairs_outside, pair_count,"
          " utilisation_percent, mean_deviation_um, slope_um_per_m, slope_offset_um,"
          " slope_standard_error_um_per_m)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
          " ?18, ?19, ?20, ?21) ON CONFLICT (check_key) DO NOTHING");
  Prepare(insert_input,
          "INSERT INTO inputs (check_id, position, name, sha256) VALUES (?1, ?2, ?3, ?4)");
  Prepare(insert_sphere,
          "INSERT INTO spheres (check_id, sphere, nominal_x_mm, nominal_y_mm, measured_x_mm,"
          " measured_y_mm, form_mm, dev_x_mm, dev_y_mm, radial_deviation_mm)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  Prepare(insert_pair,
          "INSERT INTO pairs (check_id, i, j, nominal_mm, measured_mm, deviation_um,"
          " permitted_um, within) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  Exec("BEGIN IMMEDIATE", "cannot record the check");
  try {
    sqlite3_stmt* s = insert_check.Get();
    const CheckFigures& f = check.figures;
    BindText(s, 1, key);
    BindText(s, 2, check.program);
    BindText(s, 3, check.version);
    BindText(s, 4, check.machine);
    BindOptional(s, 5, check.plate);
    BindText(s, 6, check.measured_at);
    BindText(s, 7, check.evaluated_at);
    BindText(s, 8, check.folder);
    BindText(s, 9, check.outcome);
    sqlite3_bind_int(s, 10, check.exit_status);
    BindText(s, 11, check.failure_message);
    BindText(s, 12, check.failure_cause);
    BindOptional(s, 13, f.largest_deviation_um);
    BindOptional(s, 14, f.largest_form_um);
    BindOptional(s, 15, f.pairs_outside);
    BindOptional(s, 16, f.pair_count);
    BindOptional(s, 17, f.utilisation_percent);
    BindOptional(s, 18, f.mean_deviation_um);
    BindOptional(s, 19, f.slope_um_per_m);
    BindOptional(s, 20, f.slope_offset_um);
    BindOptional(s, 21, f.slope_standard_error_um_per_m);
    Done(s, "cannot record the check");
    if (sqlite3_changes(db_) == 0) {
      Exec("COMMIT", "cannot record the check");
      return false;
    }
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    s = insert_input.Get();
    int position = 0;
    for (const InputDigest& input : check.inputs) {
      sqlite3_bind_int64(s, 1, id);
      sqlite3_bind_int(s, 2, ++position);
      BindText(s, 3, input.name);
      BindText(s, 4, input.sha256);
      Done(s, "cannot record the check's inputs");
    }
    if (check.spheres) {
      s = insert_sphere.Get();
      check.spheres([&](const SphereResult& r) {
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, r.sphere);
        sqlite3_bind_double(s, 3, r.nominal_x_mm);
        sqlite3_bind_double(s, 4, r.nominal_y_mm);
        sqlite3_bind_double(s, 5, r.measured_x_mm);
        sqlite3_bind_double(s, 6, r.measured_y_mm);
        sqlite3_bind_double(s, 7, r.form_mm);
        sqlite3_bind_double(s, 8, r.dev_x_mm);
        sqlite3_bind_double(s, 9, r.dev_y_mm);
        sqlite3_bind_double(s, 10, r.radial_deviation_mm);
        Done(s, "cannot record the check's spheres");
      });
    }
    if (check.pairs) {
      s = insert_pair.Get();
      check.pairs([&](const PairResult& r) {
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, r.i);
        sqlite3_bind_int64(s, 3, r.j);
        sqlite3_bind_double(s, 4, r.nominal_mm);
        sqlite3_bind_double(s, 5, r.measured_mm);
        sqlite3_bind_double(s, 6, r.deviation_um);
        BindOptional(s, 7, r.permitted_um);
        BindOptional(s, 8, r.within);
        Done(s, "cannot record the check's pairs");
      });
    }
    Exec("COMMIT", "cannot record the check");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return true;
}

void SqliteHistory::BindFilter(sqlite3_stmt* stmt, const CheckFilter& filter) const {
  const StoredTimes times = NormalisedTimes(filter, displayed_);
  BindOptional(stmt, 1, filter.machine);
  BindOptional(stmt, 2, filter.program);
  BindOptional(stmt, 3, times.since);
  BindOptional(stmt, 4, times.until);
}

std::vector<StoredCheck> SqliteHistory::Checks(const CheckFilter& filter) {
  Statement query;
  Prepare(query,
          "SELECT c.id, c.program, c.version, c.machine, c.plate, c.measured_at,"
          " c.evaluated_at, c.folder, c.outcome, c.exit_status, c.failure_message,"
          " c.largest_deviation_um, c.largest_form_um, c.pairs_outside, c.pair_count,"
          " c.utilisation_percent, c.mean_deviation_um, c.slope_um_per_m, c.slope_offset_um,"
          " c.slope_standard_error_um_per_m FROM checks c WHERE" FILTER ORDER);
  sqlite3_stmt* s = query.Get();
  BindFilter(s, filter);
  std::vector<StoredCheck> checks;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    StoredCheck c;
    c.id = sqlite3_column_int64(s, 0);
    c.program = ColumnText(s, 1);
    c.version = ColumnText(s, 2);
    c.machine = ColumnText(s, 3);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) c.plate = ColumnText(s, 4);
    c.measured_at = ColumnText(s, 5);
    c.evaluated_at = ColumnText(s, 6);
    c.folder = ColumnText(s, 7);
    c.outcome = ColumnText(s, 8);
    c.exit_status = sqlite3_column_int(s, 9);
    c.failure_message = ColumnText(s, 10);
    CheckFigures& f = c.figures;
    f.largest_deviation_um = ColumnDouble(s, 11);
    f.largest_form_um = ColumnDouble(s, 12);
    f.pairs_outside = ColumnLong(s, 13);
    f.pair_count = ColumnLong(s, 14);
    f.utilisation_percent = ColumnDouble(s, 15);
    f.mean_deviation_um = ColumnDouble(s, 16);
    f.slope_um_per_m = ColumnDouble(s, 17);
    f.slope_offset_um = ColumnDouble(s, 18);
    f.slope_standard_error_um_per_m = ColumnDouble(s, 19);
    checks.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) Fail("cannot read the checks");
  return checks;
}

std::vector<SeriesPoint> SqliteHistory::Series(const char* sql, const CheckFilter& filter,
                                               std::initializer_list<long> keys, double factor) {
  Statement query;
  Prepare(query, sql);
  sqlite3_stmt* s = query.Get();
  BindFilter(s, filter);
  int index = 5;
  for (long key : keys) sqlite3_bind_int64(s, index++, key);
  std::vector<SeriesPoint> points;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    points.push_back({sqlite3_column_int64(s, 0), ColumnText(s, 1), ColumnText(s, 2),
                      sqlite3_column_double(s, 3) * factor});
  }
  if (rc != SQLITE_DONE) Fail("cannot read the series");
  return points;
}

std::vector<SeriesPoint> SqliteHistory::SphereSeries(const CheckFilter& filter, long sphere) {
  return Series(
      "SELECT c.id, c.machine, c.measured_at, s.radial_deviation_mm FROM checks c"
      " JOIN spheres s ON s.check_id = c.id AND s.sphere = ?5"
      " WHERE c.outcome = 'report' AND" FILTER ORDER,
      filter, {sphere}, 1000.0);
}

std::vector<SeriesPoint> SqliteHistory::PairSeries(const CheckFilter& filter, long i, long j) {
  return Series(
      "SELECT c.id, c.machine, c.measured_at, p.deviation_um FROM checks c"
      " JOIN pairs p ON p.check_id = c.id AND p.i = ?5 AND p.j = ?6"
      " WHERE c.outcome = 'report' AND" FILTER ORDER,
      filter, {i, j}, 1.0);
}

}  // namespace

std::unique_ptr<HistoryStore> OpenSqliteHistory(const std::string& path, bool create,
                                                const std::vector<Migration>& migrations) {
  return std::make_unique<SqliteHistory>(path, create, migrations);
}

}  // namespace ballplate::history
