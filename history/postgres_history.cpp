// The history on a PostgreSQL server, for a lab whose machines share one:
// one transaction per check, the spheres and pairs sent with COPY.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "history_schema.h"
#include "history_sql.h"

namespace ballplate::history {
namespace {

// libpq, loaded when a history on a server is first opened: linked in, its
// two dozen libraries (Kerberos, LDAP, TLS) would be loaded by every run.
struct PqFunctions {
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQcmdTuples) PQcmdTuples = nullptr;
  decltype(&::PQconnectPoll) PQconnectPoll = nullptr;
  decltype(&::PQconnectStartParams) PQconnectStartParams = nullptr;
  decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
  decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
  decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQflush) PQflush = nullptr;
  decltype(&::PQfreemem) PQfreemem = nullptr;
  decltype(&::PQgetResult) PQgetResult = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQisBusy) PQisBusy = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQputCopyData) PQputCopyData = nullptr;
  decltype(&::PQputCopyEnd) PQputCopyEnd = nullptr;
  decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQsendQuery) PQsendQuery = nullptr;
  decltype(&::PQsendQueryParams) PQsendQueryParams = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
  decltype(&::PQsetnonblocking) PQsetnonblocking = nullptr;
  decltype(&::PQsocket) PQsocket = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
};

const PqFunctions* LoadLibpq(std::string* error) {
  static std::string failure;
  static const PqFunctions* functions = []() -> const PqFunctions* {
    void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      failure = why != nullptr ? why : "libpq.so.5 cannot be loaded";
      return nullptr;
    }
    static PqFunctions pq;
    bool complete = true;
    auto load = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
      if (function == nullptr) {
        failure = std::string("libpq.so.5 has no ") + name;
        complete = false;
      }
    };
    load(pq.PQclear, "PQclear");
    load(pq.PQcmdTuples, "PQcmdTuples");
    load(pq.PQconnectPoll, "PQconnectPoll");
    load(pq.PQconnectStartParams, "PQconnectStartParams");
    load(pq.PQconninfoFree, "PQconninfoFree");
    load(pq.PQconninfoParse, "PQconninfoParse");
    load(pq.PQconsumeInput, "PQconsumeInput");
    load(pq.PQerrorMessage, "PQerrorMessage");
    load(pq.PQfinish, "PQfinish");
    load(pq.PQflush, "PQflush");
    load(pq.PQfreemem, "PQfreemem");
    load(pq.PQgetResult, "PQgetResult");
    load(pq.PQgetisnull, "PQgetisnull");
    load(pq.PQgetvalue, "PQgetvalue");
    load(pq.PQisBusy, "PQisBusy");
    load(pq.PQntuples, "PQntuples");
    load(pq.PQputCopyData, "PQputCopyData");
    load(pq.PQputCopyEnd, "PQputCopyEnd");
    load(pq.PQresultErrorField, "PQresultErrorField");
    load(pq.PQresultErrorMessage, "PQresultErrorMessage");
    load(pq.PQresultStatus, "PQresultStatus");
    load(pq.PQsendQuery, "PQsendQuery");
    load(pq.PQsendQueryParams, "PQsendQueryParams");
    load(pq.PQsetNoticeProcessor, "PQsetNoticeProcessor");
    load(pq.PQsetnonblocking, "PQsetnonblocking");
    load(pq.PQsocket, "PQsocket");
    load(pq.PQstatus, "PQstatus");
    return complete ? &pq : nullptr;
  }();
  if (functions == nullptr && error != nullptr) *error = failure;
  return functions;
}

// The loaded library; only called once LoadLibpq succeeded.
const PqFunctions& Lib() { return *LoadLibpq(nullptr); }

// Serialises schema changes between programs that open the history at once
// (the number is this history's own). The lock is the session's, taken
// before the transaction that looks at the schema again: a transaction that
// waited for the lock inside would still see the schema as its catalog
// lookups found it before (no table yet), and make the tables a second time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(1650551916)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(1650551916)";

// The server's errors that mean a time limit struck: a statement canceled,
// a lock wait beyond lock_timeout.
constexpr const char* kQueryCanceled = "57014";
constexpr const char* kLockNotAvailable = "55P03";

using Clock = std::chrono::steady_clock;

// A limit in milliseconds as seconds: "1 s", "0.5 s", "10 s".
std::string SecondsText(int ms) {
  std::string text = std::to_string(ms / 1000);
  if (const int rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// Waits until `socket` is ready for `events` or the deadline has passed;
// false when the deadline came first. A socket that is no more (or fails) is
// ready: libpq tells what went wrong when it is next used.
bool WaitForSocket(int socket, short events, Clock::time_point deadline) {
  if (socket < 0) return true;
  pollfd fd{socket, events, 0};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<decltype(left)>(left, 1 << 30)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

struct ResultDeleter {
  void operator()(PGresult* result) const { Lib().PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A double as the server reads it back to the same value.
void AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
  } else {
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
}

template <typename T>
void AppendInteger(std::string& out, T value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::optional<double> ParseDouble(const char* text) {
  if (std::strcmp(text, "NaN") == 0) return std::nan("");
  if (std::strcmp(text, "Infinity") == 0) return HUGE_VAL;
  if (std::strcmp(text, "-Infinity") == 0) return -HUGE_VAL;
  double value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

long ParseLong(const char* text) {
  long value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// A value that is not NULL as the server reads it in a parameter or a COPY
// row (where text would want escapes).
void AppendValue(std::string& out, const ColumnValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += *text;
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    AppendInteger(out, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    AppendDouble(out, *real);
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    out += *truth ? "t" : "f";
  }
}

// A value of a result read as `type`.
ColumnValue ValueAt(PGresult* result, int row, int column, ColumnType type) {
  if (Lib().PQgetisnull(result, row, column)) return {};
  const char* text = Lib().PQgetvalue(result, row, column);
  switch (type) {
    case ColumnType::kText:
      return std::string(text);
    case ColumnType::kInteger:
      return std::int64_t{ParseLong(text)};
    case ColumnType::kReal:
      return *ParseDouble(text);
  }
  return {};
}

// Parameters of one statement as text, NULL where a value is missing.
class Params {
 public:
  void Text(const std::string& text) { Push(text); }
  void Null() {
    values_.emplace_back();
    null_.push_back(true);
  }
  template <typename T>
  void Number(T value) {
    std::string text;
    if constexpr (std::is_floating_point_v<T>) {
      AppendDouble(text, value);
    } else {
      AppendInteger(text, value);
    }
    Push(text);
  }
  void Add(const ColumnValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return Null();
    std::string text;
    AppendValue(text, value);
    Push(text);
  }
  int Count() const { return static_cast<int>(values_.size()); }
  const char* const* Values() {
    pointers_.clear();
    for (size_t k = 0; k < values_.size(); ++k) {
      pointers_.push_back(null_[k] ? nullptr : values_[k].c_str());
    }
    return pointers_.data();
  }

 private:
  void Push(const std::string& text) {
    values_.push_back(text);
    null_.push_back(false);
  }
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<const char*> pointers_;
};

class PostgresHistory final : public HistoryStore, public SqlAccess {
 public:
  PostgresHistory(const std::string& uri, bool read_only,
                  const std::vector<Migration>& migrations);
  ~PostgresHistory() override { Close(); }

  bool Record(const CheckRecord& check) override;
  std::vector<StoredCheck> Checks(const CheckFilter& filter) override;
  std::vector<SeriesPoint> SphereSeries(const CheckFilter& filter, long sphere) override;
  std::vector<SeriesPoint> PairSeries(const CheckFilter& filter, long i, long j) override;

  Dialect SqlDialect() const override { return Dialect::kPostgres; }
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
  bool RecordOne(const CheckRecord& check);
  // A reader's check of the schema: one it can read, and no migration.
  void CheckReadable(const std::vector<Migration>& migrations);
  [[noreturn]] void Fail(const std::string& doing, const char* message) const;
  // Closes the connection (the server ends what it did for it) and fails
  // with the time limit as the cause.
  [[noreturn]] void TimedOut(const std::string& doing) const;
  void Close() const;
  // Each step may take as long as BusyTimeoutMs says, counted from now.
  Clock::time_point Deadline() const {
    return Clock::now() + std::chrono::milliseconds(timeout_ms_);
  }
  void Connect();
  // Runs one statement within the time limit. Fails on an error, on a
  // statement that is still running at the limit and on a closed connection.
  Result Exec(const char* sql, const char* doing, Params* params = nullptr) const;
  // Sends what libpq holds for the server.
  void Flush(const char* doing, Clock::time_point deadline) const;
  // The next result of the statement sent, or null when there is none.
  Result NextResult(const char* doing, Clock::time_point deadline) const;
  // Fails unless `result` is a success (or a COPY that waits for its rows).
  void Check(const Result& result, const char* doing) const;
  // Runs `sql` if the connection is still open, and lets it fail unseen: the
  // cleaning up after a failure, which is what is reported.
  void Quietly(const char* sql) const;
  void Migrate(const std::vector<Migration>& migrations);
  int Version() const;
  // Sends rows to a COPY ... FROM STDIN that `begin` starts once the first
  // row comes; `flush` ends it.
  class Copy;
  std::vector<SeriesPoint> Series(const SeriesQuery& series, const CheckFilter& filter);
  // Copies each row that `rows` hands over: the check's id, then `columns`.
  template <typename Row, size_t N>
  void CopyRows(Copy& copy, const std::string& id, const ResultRows<Row>& rows,
                const ResultColumn<Row> (&columns)[N]) const;
  // The inputs, spheres and pairs of the checks added (each with its id),
  // one COPY for each table.
  void CopyRows(const std::vector<std::pair<std::string, const CheckRecord*>>& checks) const;
  // Adds the check's row unless its key is there; its id.
  std::optional<std::string> InsertCheck(const CheckRecord& check);
  void AddFilter(Params& params, const CheckFilter& filter) const;

  std::string uri_;
  std::string displayed_;
  int timeout_ms_;
  // Closed (null) once the server has not answered in time.
  mutable PGconn* conn_ = nullptr;
};

class PostgresHistory::Copy {
 public:
  Copy(const PostgresHistory& history, std::string sql, const char* doing)
      : history_(history), sql_(std::move(sql)), doing_(doing) {}
  std::string& Row() { return buffer_; }
  // Called after each row: sends the buffer when it is large.
  void RowDone() {
    if (!started_) {
      history_.Exec(sql_.c_str(), doing_);
      started_ = true;
    }
    if (buffer_.size() >= (1u << 20)) Send();
  }
  void Finish() {
    if (!started_) return;
    Send();
    const Clock::time_point deadline = history_.Deadline();
    int ended;
    // The connection does not block: what does not fit is sent first.
    while ((ended = Lib().PQputCopyEnd(history_.conn_, nullptr)) == 0) {
      history_.Flush(doing_, deadline);
    }
    if (ended < 0) history_.Fail(doing_, Lib().PQerrorMessage(history_.conn_));
    history_.Flush(doing_, deadline);
    Result result = history_.NextResult(doing_, deadline);
    while (Result more = history_.NextResult(doing_, deadline)) {
    }
    if (Lib().PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      history_.Check(result, doing_);
      history_.Fail(doing_, Lib().PQerrorMessage(history_.conn_));
    }
  }

 private:
  // Each batch of rows has the time limit to reach the server.
  void Send() {
    if (buffer_.empty()) return;
    const Clock::time_point deadline = history_.Deadline();
    int queued;
    while ((queued = Lib().PQputCopyData(history_.conn_, buffer_.data(),
                                         static_cast<int>(buffer_.size()))) == 0) {
      history_.Flush(doing_, deadline);
    }
    if (queued < 0) history_.Fail(doing_, Lib().PQerrorMessage(history_.conn_));
    history_.Flush(doing_, deadline);
    buffer_.clear();
  }

  const PostgresHistory& history_;
  std::string sql_;
  const char* doing_;
  bool started_ = false;
  std::string buffer_;
};

PostgresHistory::PostgresHistory(const std::string& uri, bool read_only,
                                 const std::vector<Migration>& migrations)
    : uri_(uri), displayed_(Displayed(uri)), timeout_ms_(std::max(BusyTimeoutMs(), 1)) {
  std::string error;
  if (LoadLibpq(&error) == nullptr) throw HistoryError(displayed_, "cannot load libpq: " + error);
  const PostgresUri read = ReadPostgresUri(uri);
  if (!read.error.empty()) throw HistoryError(displayed_, "cannot read the URI: " + read.error);
  Connect();
  // A constructor that throws has no destructor run: the connection is
  // closed here.
  try {
    // Notices (a table that exists already) are no concern of the run's.
    Lib().PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // The server's own limit ends a lock wait of a client that has given up
    // on it, and was gone before it could say so. A statement as a whole is
    // not limited there: a check's half a million pairs may take longer to
    // send than any one step, which the program limits itself.
    Params limits;
    limits.Number(timeout_ms_);
    Exec("SELECT set_config('extra_float_digits', '3', false),"
         " set_config('lock_timeout', $1, false)",
         "cannot use it", &limits);
    if (read_only) {
      Exec("SET default_transaction_read_only = on", "cannot use it");
      CheckReadable(migrations);
    } else {
      Migrate(migrations);
    }
  } catch (...) {
    Close();
    throw;
  }
}

// libpq's connect_timeout counts whole seconds (and only when libpq itself
// waits): the connection is polled here, with the limit to the millisecond.
void PostgresHistory::Connect() {
  const std::string target = LibpqUri(uri_);
  const std::string seconds = std::to_string((timeout_ms_ + 999) / 1000);
  // Twice the limit: the kernel's own give-up (tcp_user_timeout also ends a
  // connection whose server stopped reading) comes after the program's, so
  // that the program's cause is the one told.
  const std::string ms = std::to_string(2 * static_cast<long long>(timeout_ms_));
  // Keepalives and tcp_user_timeout notice a server that has gone from the
  // network, also while libpq waits on its own (for a cancel, say); the
  // URI may set its own. The encoding comes after the URI, so that it holds.
  const char* keywords[] = {"keepalives",       "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "dbname",
                            "client_encoding",  nullptr};
  const char* values[] = {"1", seconds.c_str(), seconds.c_str(), "3",
                          ms.c_str(), target.c_str(), "UTF8", nullptr};
  conn_ = Lib().PQconnectStartParams(keywords, values, 1);
  if (conn_ == nullptr) throw HistoryError(displayed_, "out of memory");
  try {
    const Clock::time_point deadline = Deadline();
    // As if the last poll had asked to write, which starts the connection.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED || Lib().PQstatus(conn_) == CONNECTION_BAD) {
        Fail("cannot connect", Lib().PQerrorMessage(conn_));
      }
      const short events = state == PGRES_POLLING_WRITING ? POLLOUT : POLLIN;
      if (!WaitForSocket(Lib().PQsocket(conn_), events, deadline)) TimedOut("cannot connect");
      state = Lib().PQconnectPoll(conn_);
    }
    // Nothing waits inside libpq from here on: every wait is a poll here.
    if (Lib().PQsetnonblocking(conn_, 1) != 0) {
      Fail("cannot connect", Lib().PQerrorMessage(conn_));
    }
  } catch (...) {
    Close();
    throw;
  }
}

void PostgresHistory::Close() const {
  if (conn_ != nullptr) Lib().PQfinish(conn_);
  conn_ = nullptr;
}

void PostgresHistory::Fail(const std::string& doing, const char* message) const {
  const std::string text = Sanitised(message == nullptr ? "" : message, uri_);
  // libpq's texts run over several lines, the further ones indented with a
  // tab; the first says what went wrong, the others go below it.
  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) lines.emplace_back(line);
  }
  const std::string first = lines.empty() ? "" : lines.front();
  if (!lines.empty()) lines.erase(lines.begin());
  throw HistoryError(displayed_, doing + ": " + first, std::move(lines));
}

// No cancel request is sent: PQcancel waits for the server without a limit.
// The server's lock_timeout ends a lock wait; a statement whose client has
// gone fails at the server's next word to it.
void PostgresHistory::TimedOut(const std::string& doing) const {
  Close();
  throw HistoryError(displayed_,
                     doing + ": the server did not answer within " + SecondsText(timeout_ms_));
}

Result PostgresHistory::Exec(const char* sql, const char* doing, Params* params) const {
  if (conn_ == nullptr) {
    throw HistoryError(displayed_, std::string(doing) + ": the connection was closed");
  }
  const Clock::time_point deadline = Deadline();
  const int sent = params == nullptr
                       ? Lib().PQsendQuery(conn_, sql)
                       : Lib().PQsendQueryParams(conn_, sql, params->Count(), nullptr,
                                                 params->Values(), nullptr, nullptr, 0);
  if (sent != 1) Fail(doing, Lib().PQerrorMessage(conn_));
  Flush(doing, deadline);
  Result result = NextResult(doing, deadline);
  // A COPY's rows follow; its result comes after them.
  if (Lib().PQresultStatus(result.get()) == PGRES_COPY_IN) return result;
  while (Result more = NextResult(doing, deadline)) {
  }
  Check(result, doing);
  return result;
}

void PostgresHistory::Flush(const char* doing, Clock::time_point deadline) const {
  for (int left; (left = Lib().PQflush(conn_)) != 0;) {
    if (left < 0) Fail(doing, Lib().PQerrorMessage(conn_));
    // The server may wait for its answers to be read before it reads on.
    if (!WaitForSocket(Lib().PQsocket(conn_), POLLIN | POLLOUT, deadline)) TimedOut(doing);
    if (Lib().PQconsumeInput(conn_) != 1) Fail(doing, Lib().PQerrorMessage(conn_));
  }
}

Result PostgresHistory::NextResult(const char* doing, Clock::time_point deadline) const {
  while (Lib().PQisBusy(conn_)) {
    if (!WaitForSocket(Lib().PQsocket(conn_), POLLIN, deadline)) TimedOut(doing);
    if (Lib().PQconsumeInput(conn_) != 1) Fail(doing, Lib().PQerrorMessage(conn_));
  }
  return Result(Lib().PQgetResult(conn_));
}

void PostgresHistory::Check(const Result& result, const char* doing) const {
  const ExecStatusType status = Lib().PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN) return;
  if (!result) Fail(doing, Lib().PQerrorMessage(conn_));
  const char* state = Lib().PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  if (state != nullptr &&
      (std::strcmp(state, kQueryCanceled) == 0 || std::strcmp(state, kLockNotAvailable) == 0)) {
    TimedOut(doing);
  }
  Fail(doing, Lib().PQresultErrorMessage(result.get()));
}

void PostgresHistory::Quietly(const char* sql) const {
  if (conn_ == nullptr) return;
  try {
    Exec(sql, "cannot clean up");
  } catch (const HistoryError&) {
  }
}

int PostgresHistory::Version() const {
  Result has =
      Exec("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('checks') IS NOT NULL",
           "cannot read it");
  const bool versioned = Lib().PQgetvalue(has.get(), 0, 0)[0] == 't';
  const bool checks = Lib().PQgetvalue(has.get(), 0, 1)[0] == 't';
  if (!versioned) {
    if (checks) {
      throw HistoryError(displayed_,
                         "the database has a table checks but no schema_version: it is no "
                         "check history");
    }
    return 0;
  }
  Result version = Exec("SELECT coalesce(max(version), 0) FROM schema_version", "cannot read it");
  return static_cast<int>(ParseLong(Lib().PQgetvalue(version.get(), 0, 0)));
}

void PostgresHistory::Migrate(const std::vector<Migration>& migrations) {
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  int version = Version();
  if (version == latest) return;
  if (version > latest) throw HistoryError(displayed_, NewerSchemaMessage(version, latest));
  Exec(kMigrationLock, "cannot migrate it");
  try {
    Exec("BEGIN", "cannot migrate it");
    version = Version();
    if (version > latest) throw HistoryError(displayed_, NewerSchemaMessage(version, latest));
    for (const Migration& migration : migrations) {
      if (migration.version <= version) continue;
      for (const std::string& sql : migration.postgres) Exec(sql.c_str(), "cannot migrate it");
    }
    if (version < latest) {
      Exec("DELETE FROM schema_version", "cannot migrate it");
      Params params;
      params.Number(latest);
      Exec("INSERT INTO schema_version (version) VALUES ($1::integer)", "cannot migrate it",
           &params);
    }
    Exec("COMMIT", "cannot migrate it");
  } catch (...) {
    Quietly("ROLLBACK");
    Quietly(kMigrationUnlock);
    throw;
  }
  Exec(kMigrationUnlock, "cannot migrate it");
}

void PostgresHistory::CheckReadable(const std::vector<Migration>& migrations) {
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  const int version = Version();
  if (version > latest) throw HistoryError(displayed_, NewerSchemaMessage(version, latest));
  if (version == 0) throw HistoryError(displayed_, "it holds no check history yet");
}

void PostgresHistory::InTransaction(const std::function<void()>& work) {
  Transaction("cannot write it", work);
}

void PostgresHistory::Transaction(const char* doing, const std::function<void()>& work) {
  Exec("BEGIN", doing);
  try {
    work();
    Exec("COMMIT", doing);
  } catch (...) {
    Quietly("ROLLBACK");
    throw;
  }
}

bool PostgresHistory::Record(const CheckRecord& check) {
  bool added = false;
  Transaction("cannot record the check", [&] { added = RecordOne(check); });
  return added;
}

// ?1, ?2, ... as $1, $2, ...; a question mark within a quoted text stays.
std::string NumberedParameters(const std::string& sql) {
  std::string out;
  bool quoted = false;
  for (size_t k = 0; k < sql.size(); ++k) {
    if (sql[k] == '\'') quoted = !quoted;
    out += !quoted && sql[k] == '?' ? '$' : sql[k];
  }
  return out;
}

void PostgresHistory::Select(const std::string& sql, const std::vector<ColumnValue>& params,
                             const std::vector<ColumnType>& types,
                             const std::function<void(std::vector<ColumnValue>&)>& row) {
  Params p;
  for (const ColumnValue& value : params) p.Add(value);
  Result rows = Exec(NumberedParameters(sql).c_str(), "cannot read it", &p);
  std::vector<ColumnValue> values;
  for (int k = 0; k < Lib().PQntuples(rows.get()); ++k) {
    values.clear();
    for (size_t c = 0; c < types.size(); ++c) {
      values.push_back(ValueAt(rows.get(), k, static_cast<int>(c), types[c]));
    }
    row(values);
  }
}

std::int64_t PostgresHistory::Change(const std::string& sql,
                                     const std::vector<ColumnValue>& params) {
  Params p;
  for (const ColumnValue& value : params) p.Add(value);
  Result result = Exec(NumberedParameters(sql).c_str(), "cannot write it", &p);
  return ParseLong(Lib().PQcmdTuples(result.get()));
}

std::optional<std::string> PostgresHistory::InsertCheck(const CheckRecord& check) {
  auto insert = [&](bool with_id) -> std::optional<std::string> {
    Params p;
    for (const CheckColumn& column : kCheckColumns) {
      if (column.written != nullptr) p.Add(column.written(check));
    }
    if (with_id) p.Number(*check.id);
    Result inserted =
        Exec(InsertCheckSql(Dialect::kPostgres, with_id).c_str(), "cannot record the check", &p);
    if (Lib().PQntuples(inserted.get()) == 0) return std::nullopt;
    return std::string(Lib().PQgetvalue(inserted.get(), 0, 0));
  };
  // A copied check keeps its id where that is free.
  if (check.id) {
    if (std::optional<std::string> id = insert(true)) return id;
  }
  return insert(false);
}

bool PostgresHistory::RecordOne(const CheckRecord& check) {
  const std::optional<std::string> id = InsertCheck(check);
  if (!id) return false;
  CopyRows({{*id, &check}});
  return true;
}

std::vector<bool> PostgresHistory::RecordWithin(const std::vector<CheckRecord>& checks) {
  // The ids that the checks bring along lie below those the server gives
  // from now on, so that no writer at work meanwhile is given one of them.
  std::int64_t highest = 0;
  for (const CheckRecord& check : checks) highest = std::max(highest, check.id.value_or(0));
  if (highest > 0) {
    Params p;
    p.Number(highest);
    Exec("SELECT setval(s.seq, greatest($1::bigint, coalesce(pg_sequence_last_value(s.seq), 1)))"
         " FROM (SELECT pg_get_serial_sequence('checks', 'id')::regclass AS seq) s",
         "cannot record the checks", &p);
  }
  std::vector<bool> added;
  std::vector<std::pair<std::string, const CheckRecord*>> rows;
  for (const CheckRecord& check : checks) {
    const std::optional<std::string> id = InsertCheck(check);
    added.push_back(id.has_value());
    if (id) rows.emplace_back(*id, &check);
  }
  CopyRows(rows);
  return added;
}

// A text as a field of COPY's text format.
void AppendCopyText(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

void PostgresHistory::CopyRows(
    const std::vector<std::pair<std::string, const CheckRecord*>>& checks) const {
  if (checks.empty()) return;
  {
    Copy copy(*this, "COPY inputs (check_id, position, name, sha256) FROM STDIN",
              "cannot record the check's inputs");
    for (const auto& [id, check] : checks) {
      int position = 0;
      for (const InputDigest& input : check->inputs) {
        std::string& line = copy.Row();
        line += id;
        line += '\t';
        AppendInteger(line, ++position);
        line += '\t';
        AppendCopyText(line, input.name);
        line += '\t';
        AppendCopyText(line, input.sha256);
        line += '\n';
        copy.RowDone();
      }
    }
    copy.Finish();
  }
  {
    Copy copy(*this, InsertSpheresSql(Dialect::kPostgres), "cannot record the check's spheres");
    for (const auto& [id, check] : checks) CopyRows(copy, id, check->spheres, kSphereColumns);
    copy.Finish();
  }
  {
    Copy copy(*this, InsertPairsSql(Dialect::kPostgres), "cannot record the check's pairs");
    for (const auto& [id, check] : checks) CopyRows(copy, id, check->pairs, kPairColumns);
    copy.Finish();
  }
}

// The rows hold numbers alone: COPY's text format needs no escapes.
template <typename Row, size_t N>
void PostgresHistory::CopyRows(Copy& copy, const std::string& id, const ResultRows<Row>& rows,
                               const ResultColumn<Row> (&columns)[N]) const {
  if (!rows) return;
  rows([&](const Row& row) {
    std::string& line = copy.Row();
    line += id;
    for (const ResultColumn<Row>& column : columns) {
      const ColumnValue value = column.value(row);
      line += '\t';
      if (std::holds_alternative<std::monostate>(value)) {
        line += "\\N";
      } else {
        AppendValue(line, value);
      }
    }
    line += '\n';
    copy.RowDone();
  });
}

void PostgresHistory::AddFilter(Params& params, const CheckFilter& filter) const {
  const StoredTimes times = NormalisedTimes(filter, displayed_);
  params.Add(Value(filter.machine));
  params.Add(Value(filter.program));
  params.Add(Value(times.since));
  params.Add(Value(times.until));
}

std::vector<StoredCheck> PostgresHistory::Checks(const CheckFilter& filter) {
  Params params;
  AddFilter(params, filter);
  Result rows =
      Exec(SelectChecksSql(Dialect::kPostgres, Version()).c_str(), "cannot read the checks",
           &params);
  PGresult* r = rows.get();
  std::vector<StoredCheck> checks;
  const int count = Lib().PQntuples(r);
  checks.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    StoredCheck c;
    int index = 0;
    for (const CheckColumn& column : kCheckColumns) {
      if (column.read == nullptr) continue;
      ColumnValue value = ValueAt(r, k, index++, column.type);
      column.read(c, value);
    }
    checks.push_back(std::move(c));
  }
  return checks;
}

std::vector<SeriesPoint> PostgresHistory::Series(const SeriesQuery& series,
                                                 const CheckFilter& filter) {
  Params params;
  AddFilter(params, filter);
  for (long key : series.keys) params.Number(key);
  Result rows = Exec(series.sql.c_str(), "cannot read the series", &params);
  PGresult* r = rows.get();
  std::vector<SeriesPoint> points;
  for (int k = 0; k < Lib().PQntuples(r); ++k) {
    points.push_back({ParseLong(Lib().PQgetvalue(r, k, 0)), Lib().PQgetvalue(r, k, 1),
                      Lib().PQgetvalue(r, k, 2),
                      *ParseDouble(Lib().PQgetvalue(r, k, 3)) * series.factor});
  }
  return points;
}

std::vector<SeriesPoint> PostgresHistory::SphereSeries(const CheckFilter& filter, long sphere) {
  return Series(SphereSeriesQuery(Dialect::kPostgres, sphere), filter);
}

std::vector<SeriesPoint> PostgresHistory::PairSeries(const CheckFilter& filter, long i, long j) {
  return Series(PairSeriesQuery(Dialect::kPostgres, i, j), filter);
}

}  // namespace

PostgresUri ReadPostgresUri(const std::string& uri) {
  PostgresUri out;
  if (LoadLibpq(&out.error) == nullptr) {
    out.error = "cannot load libpq: " + out.error;
    return out;
  }
  char* message = nullptr;
  PQconninfoOption* options = Lib().PQconninfoParse(LibpqUri(uri).c_str(), &message);
  if (options == nullptr) {
    // libpq quotes the part it stumbled on, which may be a password: the
    // quote is left out.
    std::string text = message != nullptr ? message : "out of memory";
    if (message != nullptr) Lib().PQfreemem(message);
    text.erase(std::min(text.find('"'), text.find('\n')));
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
    out.error = text.empty() ? "libpq cannot read it" : text;
    return out;
  }
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || option->val[0] == '\0') continue;
    const std::string_view keyword = option->keyword;
    std::string* field = keyword == "host"       ? &out.host
                         : keyword == "hostaddr" ? &out.hostaddr
                         : keyword == "port"     ? &out.port
                         : keyword == "dbname"   ? &out.dbname
                         : keyword == "user"     ? &out.user
                                                 : nullptr;
    if (field != nullptr) *field = option->val;
    if (keyword.find("password") != std::string_view::npos) out.secrets.emplace_back(option->val);
  }
  Lib().PQconninfoFree(options);
  // libpq ends the user information at the first "@": the rest of a
  // password with an "@" would be taken for the host, and shown.
  if (out.host.find('@') != std::string::npos) {
    out = PostgresUri();
    out.error = "an \"@\" in it is not percent-encoded (write %40)";
  }
  return out;
}

std::unique_ptr<HistoryStore> OpenPostgresHistory(const std::string& uri, bool read_only,
                                                  const std::vector<Migration>& migrations) {
  return std::make_unique<PostgresHistory>(uri, read_only, migrations);
}

}  // namespace ballplate::history
