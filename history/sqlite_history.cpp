// The history in an SQLite file: WAL, so that readers never wait for a
// writer; a busy timeout, so that writers queue; one transaction per check.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "history_schema.h"
#include "history_sql.h"
#include "text_lines.h"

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
  std::vector<SeriesPoint> Series(const SeriesQuery& series, const CheckFilter& filter);
  // Inserts each row that `rows` hands over: the check's id, then `columns`.
  template <typename Row, size_t N>
  void InsertRows(sqlite3_stmt* insert, sqlite3_int64 id, const ResultRows<Row>& rows,
                  const ResultColumn<Row> (&columns)[N], const char* doing) const;

  std::string displayed_;
  sqlite3* db_ = nullptr;
};

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Bind(sqlite3_stmt* stmt, int index, const ColumnValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    BindText(stmt, index, *text);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(stmt, index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    sqlite3_bind_double(stmt, index, *real);
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    sqlite3_bind_int64(stmt, index, *truth ? 1 : 0);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// Text as UTF-8 also when an older version recorded it with the bytes it was
// given (a machine's name in Latin-1).
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text == nullptr
             ? std::string()
             : TextAsUtf8(std::string_view(text, sqlite3_column_bytes(stmt, column)));
}

ColumnValue ColumnAt(sqlite3_stmt* stmt, int column, ColumnType type) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return {};
  switch (type) {
    case ColumnType::kText:
      return ColumnText(stmt, column);
    case ColumnType::kInteger:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case ColumnType::kReal:
      return sqlite3_column_double(stmt, column);
  }
  return {};
}

SqliteHistory::SqliteHistory(const std::string& path, bool create,
                             const std::vector<Migration>& migrations)
    : displayed_(path) {
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!create && !exists) throw HistoryError(displayed_, "there is no such history");
  // A device or a folder is no history: SQLite would put its journal beside
  // it (/dev/null-journal).
  if (exists && !S_ISREG(info.st_mode)) throw HistoryError(displayed_, "it is not a regular file");
  // The name is a path, never a URI: SQLite takes a name that starts with
  // "file:" as one (with its mode=memory, vfs= and nolock=) however it is
  // opened, so a relative name is given as "./NAME".
  const std::string plain = path.empty() || path.front() == '/' ? path : "./" + path;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(plain.c_str(), &db_, flags, nullptr);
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
  Statement insert_check, insert_input, insert_sphere, insert_pair;
  Prepare(insert_check, InsertCheckSql(Dialect::kSqlite).c_str());
  Prepare(insert_input,
          "INSERT INTO inputs (check_id, position, name, sha256) VALUES (?1, ?2, ?3, ?4)");
  Prepare(insert_sphere, InsertSpheresSql(Dialect::kSqlite).c_str());
  Prepare(insert_pair, InsertPairsSql(Dialect::kSqlite).c_str());
  Exec("BEGIN IMMEDIATE", "cannot record the check");
  try {
    sqlite3_stmt* s = insert_check.Get();
    int parameter = 0;
    for (const CheckColumn& column : kCheckColumns) {
      if (column.written != nullptr) Bind(s, ++parameter, column.written(check));
    }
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
    InsertRows(insert_sphere.Get(), id, check.spheres, kSphereColumns,
               "cannot record the check's spheres");
    InsertRows(insert_pair.Get(), id, check.pairs, kPairColumns, "cannot record the check's pairs");
    Exec("COMMIT", "cannot record the check");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return true;
}

template <typename Row, size_t N>
void SqliteHistory::InsertRows(sqlite3_stmt* insert, sqlite3_int64 id, const ResultRows<Row>& rows,
                               const ResultColumn<Row> (&columns)[N], const char* doing) const {
  if (!rows) return;
  rows([&](const Row& row) {
    sqlite3_bind_int64(insert, 1, id);
    int parameter = 1;
    for (const ResultColumn<Row>& column : columns) Bind(insert, ++parameter, column.value(row));
    Done(insert, doing);
  });
}

void SqliteHistory::BindFilter(sqlite3_stmt* stmt, const CheckFilter& filter) const {
  const StoredTimes times = NormalisedTimes(filter, displayed_);
  Bind(stmt, 1, Value(filter.machine));
  Bind(stmt, 2, Value(filter.program));
  Bind(stmt, 3, Value(times.since));
  Bind(stmt, 4, Value(times.until));
}

std::vector<StoredCheck> SqliteHistory::Checks(const CheckFilter& filter) {
  Statement query;
  Prepare(query, SelectChecksSql(Dialect::kSqlite).c_str());
  sqlite3_stmt* s = query.Get();
  BindFilter(s, filter);
  std::vector<StoredCheck> checks;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    StoredCheck c;
    int index = 0;
    for (const CheckColumn& column : kCheckColumns) {
      if (column.read == nullptr) continue;
      ColumnValue value = ColumnAt(s, index++, column.type);
      column.read(c, value);
    }
    checks.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) Fail("cannot read the checks");
  return checks;
}

std::vector<SeriesPoint> SqliteHistory::Series(const SeriesQuery& series,
                                               const CheckFilter& filter) {
  Statement query;
  Prepare(query, series.sql.c_str());
  sqlite3_stmt* s = query.Get();
  BindFilter(s, filter);
  int index = 5;
  for (long key : series.keys) sqlite3_bind_int64(s, index++, key);
  std::vector<SeriesPoint> points;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    points.push_back({sqlite3_column_int64(s, 0), ColumnText(s, 1), ColumnText(s, 2),
                      sqlite3_column_double(s, 3) * series.factor});
  }
  if (rc != SQLITE_DONE) Fail("cannot read the series");
  return points;
}

std::vector<SeriesPoint> SqliteHistory::SphereSeries(const CheckFilter& filter, long sphere) {
  return Series(SphereSeriesQuery(Dialect::kSqlite, sphere), filter);
}

std::vector<SeriesPoint> SqliteHistory::PairSeries(const CheckFilter& filter, long i, long j) {
  return Series(PairSeriesQuery(Dialect::kSqlite, i, j), filter);
}

}  // namespace

std::unique_ptr<HistoryStore> OpenSqliteHistory(const std::string& path, bool create,
                                                const std::vector<Migration>& migrations) {
  return std::make_unique<SqliteHistory>(path, create, migrations);
}

}  // namespace ballplate::history
