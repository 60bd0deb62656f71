// The history in an SQLite file: WAL, so that readers never wait for a
// writer; a busy timeout, so that writers queue; one transaction per check.
#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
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

// What tells whether a file was changed: a reader that takes no lock
// compares it before and after.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{info.st_dev, info.st_ino, info.st_size,
                   info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Raises HistoryError when the folder that is to hold a new history's file
// is missing or is no folder: SQLite creates the file but not its folders,
// and says no more than "unable to open database file".
void RequireFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return;  // the current folder
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw HistoryError(path, folder + " is not a folder");
  }
  if (errno == ENOENT) {
    throw HistoryError(path, "its folder " + folder + " does not exist; " +
                                 "SQLite does not create folders: create it first");
  }
  // Other causes (no permission to look) are SQLite's to tell.
}

// `path` (made absolute) as a file: URI of SQLite's, every byte beyond the
// plain ones percent-encoded, so that nothing in the name is taken for a
// parameter.
std::string FileUri(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) throw HistoryError(path, "cannot tell the current folder");
    absolute = std::string(here) + "/" + path;
    std::free(here);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

class SqliteHistory final : public HistoryStore, public SqlAccess {
 public:
  // `read_only`: OpenHistoryForReading's history (`create` is then unset).
  SqliteHistory(const std::string& path, bool create, bool read_only,
                const std::vector<Migration>& migrations);
  ~SqliteHistory() override { sqlite3_close_v2(db_); }

  bool Record(const CheckRecord& check) override;
  std::vector<StoredCheck> Checks(const CheckFilter& filter) override;
  std::vector<SeriesPoint> SphereSeries(const CheckFilter& filter, long sphere) override;
  std::vector<SeriesPoint> PairSeries(const CheckFilter& filter, long i, long j) override;

  Dialect SqlDialect() const override { return Dialect::kSqlite; }
  const std::string& Shown() const override { return displayed_; }
  void Select(const std::string& sql, const std::vector<ColumnValue>& params,
              const std::vector<ColumnType>& types,
              const std::function<void(std::vector<ColumnValue>&)>& row) override;
  std::int64_t Change(const std::string& sql, const std::vector<ColumnValue>& params) override;
  void InTransaction(const std::function<void()>& work) override;
  // InTransaction, with `doing` naming what fails.
  void Transaction(const char* doing, const std::function<void()>& work);
  std::vector<bool> RecordWithin(const std::vector<CheckRecord>& checks) override;

 private:
  // A reader's connection: with its locks where a writer may be at work (a
  // write-ahead log is there), else as an unchanging file with no lock and
  // no file beside it; then every read is checked against a change of the
  // file (a writer that came since), and read again on a fresh connection.
  void OpenForReading();
  void OpenForReadingOnce();
  void WaitUntilSettled();
  template <typename Read>
  auto Reading(Read read);
  // Prepared statements of one or more records in one transaction.
  struct RecordStatements;
  bool RecordOne(const CheckRecord& check, RecordStatements& statements);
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

  std::string path_, displayed_;
  sqlite3* db_ = nullptr;
  bool unlocked_ = false;  // a reader's connection without locks
  std::optional<FileState> state_;  // the file as such a connection opened it
  int known_version_ = 0;           // the schema version this build writes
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

SqliteHistory::SqliteHistory(const std::string& path, bool create, bool read_only,
                             const std::vector<Migration>& migrations)
    : path_(path), displayed_(path) {
  known_version_ = migrations.empty() ? 0 : migrations.back().version;
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!create && !exists) throw HistoryError(displayed_, "there is no such history");
  if (create && !exists) RequireFolderOf(path);
  // A device or a folder is no history: SQLite would put its journal beside
  // it (/dev/null-journal).
  if (exists && !S_ISREG(info.st_mode)) throw HistoryError(displayed_, "it is not a regular file");
  if (read_only) {
    OpenForReading();
    return;
  }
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

template <typename Read>
auto SqliteHistory::Reading(Read read) {
  for (int attempt = 1;; ++attempt) {
    // A read of a file that a writer changed meanwhile may also fail (a page
    // it did not expect): that read is made again too.
    std::exception_ptr failure;
    std::optional<decltype(read())> result;
    try {
      result.emplace(read());
    } catch (const HistoryError&) {
      if (!unlocked_) throw;
      failure = std::current_exception();
    }
    if (!unlocked_ || StateOf(path_) == state_) {
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
    // Programs record a check in a fraction of a second; a read that meets
    // twenty of them in a row gives up.
    if (attempt == 20) throw HistoryError(displayed_, "it kept changing while it was read");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    OpenForReading();
  }
}

// SQLite's own files, except that the write-ahead log beside a history is
// never made: a reader joins the log of a writer at work, or finds none and
// fails, and then reads again as it finds the history.
sqlite3_vfs* ReaderFiles() {
  static sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  static sqlite3_vfs reader = [] {
    sqlite3_vfs vfs = *base;
    vfs.pNext = nullptr;
    vfs.zName = "ballplate-reader";
    vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
      if ((flags & SQLITE_OPEN_MAIN_DB) == 0) {
        flags &= ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE);
        flags |= SQLITE_OPEN_READONLY;
      }
      return base->xOpen(base, name, file, flags, out);
    };
    sqlite3_vfs_register(&vfs, 0);
    return vfs;
  }();
  return &reader;
}

// A file's times tick in steps of a few milliseconds: a change in the same
// step as the one before it would keep its time. A file changed just now is
// therefore read once a step or two has passed, so that any later change
// shows in its time.
void SqliteHistory::WaitUntilSettled() {
  constexpr long long kSettledNs = 30'000'000;
  for (int round = 0; round < 3 && state_; ++round) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long age = now.tv_sec * 1000000000LL + now.tv_nsec - state_->mtime_ns;
    if (age < 0 || age >= kSettledNs) return;
    const long long wait = kSettledNs - age;
    const timespec pause{static_cast<time_t>(wait / 1000000000LL), static_cast<long>(wait % 1000000000LL)};
    ::nanosleep(&pause, nullptr);
    state_ = StateOf(path_);
  }
}

void SqliteHistory::OpenForReading() {
  for (int attempt = 1;; ++attempt) {
    try {
      OpenForReadingOnce();
      return;
    } catch (const HistoryError&) {
      // A writer that ended meanwhile took its log away: look again.
      if (attempt == 5) throw;
    }
  }
}

void SqliteHistory::OpenForReadingOnce() {
  // With a writer at work (its log is there) the reader takes SQLite's read
  // locks and reads the shared index without writing it; with none, it
  // reads the file with no lock at all and checks each read against a
  // change. Either way no file is made beside the history.
  const bool in_use = Exists(path_ + "-wal") || Exists(path_ + "-shm");
  unlocked_ = !in_use;
  state_ = StateOf(path_);
  if (unlocked_) WaitUntilSettled();
  const std::string uri =
      FileUri(path_) + (unlocked_ ? "?immutable=1" : "?mode=ro&readonly_shm=1");
  const int opened =
      sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      ReaderFiles()->zName);
  if (db_ == nullptr) throw HistoryError(displayed_, "out of memory");
  try {
    if (opened != SQLITE_OK) Fail("cannot open it");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BusyTimeoutMs());
    const int version = Reading([&] { return Version(); });
    if (version > known_version_) {
      throw HistoryError(displayed_, NewerSchemaMessage(version, known_version_));
    }
    if (version == 0) throw HistoryError(displayed_, "it holds no check history yet");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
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

struct SqliteHistory::RecordStatements {
  Statement check, check_with_id, input, sphere, pair;
};

bool SqliteHistory::Record(const CheckRecord& check) {
  RecordStatements statements;
  bool added = false;
  Transaction("cannot record the check", [&] { added = RecordOne(check, statements); });
  return added;
}

std::vector<bool> SqliteHistory::RecordWithin(const std::vector<CheckRecord>& checks) {
  RecordStatements statements;
  std::vector<bool> added;
  for (const CheckRecord& check : checks) added.push_back(RecordOne(check, statements));
  return added;
}

bool SqliteHistory::RecordOne(const CheckRecord& check, RecordStatements& statements) {
  if (statements.check.Get() == nullptr) {
    Prepare(statements.check, InsertCheckSql(Dialect::kSqlite).c_str());
    Prepare(statements.input,
            "INSERT INTO inputs (check_id, position, name, sha256) VALUES (?1, ?2, ?3, ?4)");
    Prepare(statements.sphere, InsertSpheresSql(Dialect::kSqlite).c_str());
    Prepare(statements.pair, InsertPairsSql(Dialect::kSqlite).c_str());
  }
  auto insert = [&](sqlite3_stmt* s, bool with_id) {
    int parameter = 0;
    for (const CheckColumn& column : kCheckColumns) {
      if (column.written != nullptr) Bind(s, ++parameter, column.written(check));
    }
    if (with_id) sqlite3_bind_int64(s, ++parameter, *check.id);
    Done(s, "cannot record the check");
    return sqlite3_changes(db_) > 0;
  };
  // A copied check keeps its id where that is free.
  bool added = false;
  if (check.id) {
    if (statements.check_with_id.Get() == nullptr) {
      Prepare(statements.check_with_id, InsertCheckSql(Dialect::kSqlite, true).c_str());
    }
    added = insert(statements.check_with_id.Get(), true);
  }
  if (!added && !insert(statements.check.Get(), false)) return false;
  sqlite3_stmt* s = nullptr;
  const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
  s = statements.input.Get();
  int position = 0;
  for (const InputDigest& input : check.inputs) {
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int(s, 2, ++position);
    BindText(s, 3, input.name);
    BindText(s, 4, input.sha256);
    Done(s, "cannot record the check's inputs");
  }
  InsertRows(statements.sphere.Get(), id, check.spheres, kSphereColumns,
             "cannot record the check's spheres");
  InsertRows(statements.pair.Get(), id, check.pairs, kPairColumns,
             "cannot record the check's pairs");
  return true;
}

void SqliteHistory::InTransaction(const std::function<void()>& work) {
  Transaction("cannot write it", work);
}

void SqliteHistory::Transaction(const char* doing, const std::function<void()>& work) {
  Exec("BEGIN IMMEDIATE", doing);
  try {
    work();
    Exec("COMMIT", doing);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteHistory::Select(const std::string& sql, const std::vector<ColumnValue>& params,
                           const std::vector<ColumnType>& types,
                           const std::function<void(std::vector<ColumnValue>&)>& row) {
  // Rows are handed on as they come: a reader without locks collects them
  // first, so that a read that has to be repeated hands on nothing twice.
  if (unlocked_) {
    std::vector<std::vector<ColumnValue>> rows = Reading([&] {
      std::vector<std::vector<ColumnValue>> all;
      Statement query;
      Prepare(query, sql.c_str());
      for (size_t k = 0; k < params.size(); ++k) Bind(query.Get(), static_cast<int>(k + 1), params[k]);
      int rc;
      while ((rc = sqlite3_step(query.Get())) == SQLITE_ROW) {
        std::vector<ColumnValue>& values = all.emplace_back();
        for (size_t c = 0; c < types.size(); ++c) {
          values.push_back(ColumnAt(query.Get(), static_cast<int>(c), types[c]));
        }
      }
      if (rc != SQLITE_DONE) Fail("cannot read it");
      return all;
    });
    for (std::vector<ColumnValue>& values : rows) row(values);
    return;
  }
  Statement query;
  Prepare(query, sql.c_str());
  for (size_t k = 0; k < params.size(); ++k) Bind(query.Get(), static_cast<int>(k + 1), params[k]);
  std::vector<ColumnValue> values;
  int rc;
  while ((rc = sqlite3_step(query.Get())) == SQLITE_ROW) {
    values.clear();
    for (size_t c = 0; c < types.size(); ++c) {
      values.push_back(ColumnAt(query.Get(), static_cast<int>(c), types[c]));
    }
    row(values);
  }
  if (rc != SQLITE_DONE) Fail("cannot read it");
}

std::int64_t SqliteHistory::Change(const std::string& sql, const std::vector<ColumnValue>& params) {
  Statement statement;
  Prepare(statement, sql.c_str());
  for (size_t k = 0; k < params.size(); ++k) {
    Bind(statement.Get(), static_cast<int>(k + 1), params[k]);
  }
  Done(statement.Get(), "cannot write it");
  return sqlite3_changes64(db_);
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
  return Reading([&] {
  Statement query;
  Prepare(query, SelectChecksSql(Dialect::kSqlite, Version()).c_str());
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
  });
}

std::vector<SeriesPoint> SqliteHistory::Series(const SeriesQuery& series,
                                               const CheckFilter& filter) {
  return Reading([&] {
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
  });
}

std::vector<SeriesPoint> SqliteHistory::SphereSeries(const CheckFilter& filter, long sphere) {
  return Series(SphereSeriesQuery(Dialect::kSqlite, sphere), filter);
}

std::vector<SeriesPoint> SqliteHistory::PairSeries(const CheckFilter& filter, long i, long j) {
  return Series(PairSeriesQuery(Dialect::kSqlite, i, j), filter);
}

}  // namespace

std::unique_ptr<HistoryStore> OpenSqliteHistory(const std::string& path, bool create,
                                                bool read_only,
                                                const std::vector<Migration>& migrations) {
  return std::make_unique<SqliteHistory>(path, create, read_only, migrations);
}

}  // namespace ballplate::history
