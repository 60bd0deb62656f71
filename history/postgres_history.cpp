// The history on a PostgreSQL server, for a lab whose machines share one:
// one transaction per check, the spheres and pairs sent with COPY.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include "history_schema.h"

namespace ballplate::history {
namespace {

// libpq, loaded when a history on a server is first opened: linked in, its
// two dozen libraries (Kerberos, LDAP, TLS) would be loaded by every run.
struct PqFunctions {
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQconnectdb) PQconnectdb = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQgetResult) PQgetResult = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQputCopyData) PQputCopyData = nullptr;
  decltype(&::PQputCopyEnd) PQputCopyEnd = nullptr;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQsetClientEncoding) PQsetClientEncoding = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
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
    load(pq.PQconnectdb, "PQconnectdb");
    load(pq.PQerrorMessage, "PQerrorMessage");
    load(pq.PQexec, "PQexec");
    load(pq.PQexecParams, "PQexecParams");
    load(pq.PQfinish, "PQfinish");
    load(pq.PQgetResult, "PQgetResult");
    load(pq.PQgetisnull, "PQgetisnull");
    load(pq.PQgetvalue, "PQgetvalue");
    load(pq.PQntuples, "PQntuples");
    load(pq.PQputCopyData, "PQputCopyData");
    load(pq.PQputCopyEnd, "PQputCopyEnd");
    load(pq.PQresultErrorMessage, "PQresultErrorMessage");
    load(pq.PQresultStatus, "PQresultStatus");
    load(pq.PQsetClientEncoding, "PQsetClientEncoding");
    load(pq.PQsetNoticeProcessor, "PQsetNoticeProcessor");
    load(pq.PQstatus, "PQstatus");
    return complete ? &pq : nullptr;
  }();
  if (functions == nullptr && error != nullptr) *error = failure;
  return functions;
}

// The loaded library; only called once LoadLibpq succeeded.
const PqFunctions& Lib() { return *LoadLibpq(nullptr); }

// Serialises schema changes between programs that open the history at once
// (a transaction-scoped advisory lock; the number is this history's own).
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(1650551916)";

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

// Parameters of one statement as text, NULL where a value is missing.
class Params {
 public:
  void Text(const std::string& text) { Add(text); }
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
    Add(text);
  }
  template <typename T>
  void Optional(const std::optional<T>& value) {
    if (!value) {
      Null();
    } else if constexpr (std::is_same_v<T, std::string>) {
      Text(*value);
    } else {
      Number(*value);
    }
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
  void Add(const std::string& text) {
    values_.push_back(text);
    null_.push_back(false);
  }
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<const char*> pointers_;
};

class PostgresHistory final : public HistoryStore {
 public:
  PostgresHistory(const std::string& uri, const std::vector<Migration>& migrations);
  ~PostgresHistory() override {
    if (conn_ != nullptr) Lib().PQfinish(conn_);
  }

  bool Record(const CheckRecord& check) override;
  std::vector<StoredCheck> Checks(const CheckFilter& filter) override;
  std::vector<SeriesPoint> SphereSeries(const CheckFilter& filter, long sphere) override;
  std::vector<SeriesPoint> PairSeries(const CheckFilter& filter, long i, long j) override;

 private:
  [[noreturn]] void Fail(const std::string& doing, const char* message) const;
  Result Exec(const char* sql, const char* doing, Params* params = nullptr) const;
  void Migrate(const std::vector<Migration>& migrations);
  int Version() const;
  // Sends rows to a COPY ... FROM STDIN that `begin` starts once the first
  // row comes; `flush` ends it.
  class Copy;
  std::vector<SeriesPoint> Series(const char* sql, const CheckFilter& filter,
                                  std::initializer_list<long> keys, double factor);
  void AddFilter(Params& params, const CheckFilter& filter) const;

  std::string uri_;
  std::string displayed_;
  PGconn* conn_ = nullptr;
};

class PostgresHistory::Copy {
 public:
  Copy(const PostgresHistory& history, const char* sql, const char* doing)
      : history_(history), sql_(sql), doing_(doing) {}
  std::string& Row() { return buffer_; }
  // Called after each row: sends the buffer when it is large.
  void RowDone() {
    if (!started_) {
      history_.Exec(sql_, doing_);
      started_ = true;
    }
    if (buffer_.size() >= (1u << 20)) Send();
  }
  void Finish() {
    if (!started_) return;
    Send();
    if (Lib().PQputCopyEnd(history_.conn_, nullptr) != 1) {
      history_.Fail(doing_, Lib().PQerrorMessage(history_.conn_));
    }
    Result result(Lib().PQgetResult(history_.conn_));
    const bool ok = Lib().PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    const std::string message = ok ? "" : Lib().PQresultErrorMessage(result.get());
    while (PGresult* more = Lib().PQgetResult(history_.conn_)) Lib().PQclear(more);
    if (!ok) history_.Fail(doing_, message.c_str());
  }

 private:
  void Send() {
    if (!buffer_.empty() && Lib().PQputCopyData(history_.conn_, buffer_.data(),
                                                static_cast<int>(buffer_.size())) != 1) {
      history_.Fail(doing_, Lib().PQerrorMessage(history_.conn_));
    }
    buffer_.clear();
  }

  const PostgresHistory& history_;
  const char* sql_;
  const char* doing_;
  bool started_ = false;
  std::string buffer_;
};

// The filter's conditions on the checks c, the values as $1 to $4.
#define FILTER                                                                     \
  " ($1::text IS NULL OR c.machine = $1) AND ($2::text IS NULL OR c.program = $2)" \
  " AND ($3::text IS NULL OR c.measured_at >= $3) AND ($4::text IS NULL OR c.measured_at <= $4)"
#define ORDER " ORDER BY c.machine, c.program, c.measured_at, c.id"

PostgresHistory::PostgresHistory(const std::string& uri, const std::vector<Migration>& migrations)
    : uri_(uri), displayed_(Displayed(uri)) {
  std::string error;
  if (LoadLibpq(&error) == nullptr) throw HistoryError(displayed_, "cannot load libpq: " + error);
  conn_ = Lib().PQconnectdb(uri.c_str());
  if (conn_ == nullptr) throw HistoryError(displayed_, "out of memory");
  // A constructor that throws has no destructor run: the connection is
  // closed here.
  try {
    if (Lib().PQstatus(conn_) != CONNECTION_OK) Fail("cannot connect", Lib().PQerrorMessage(conn_));
    // Notices (a table that exists already) are no concern of the run's.
    Lib().PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    if (Lib().PQsetClientEncoding(conn_, "UTF8") != 0) {
      Fail("cannot use UTF-8", Lib().PQerrorMessage(conn_));
    }
    Exec("SET extra_float_digits = 3", "cannot use it");
    Migrate(migrations);
  } catch (...) {
    Lib().PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

void PostgresHistory::Fail(const std::string& doing, const char* message) const {
  std::string cause = Sanitised(message == nullptr ? "" : message, uri_);
  // libpq's texts run over several lines; the first says what went wrong.
  for (size_t at = cause.find('\n'); at != std::string::npos; at = cause.find('\n', at)) {
    cause.replace(at, 1, "; ");
  }
  throw HistoryError(displayed_, doing + ": " + cause);
}

Result PostgresHistory::Exec(const char* sql, const char* doing, Params* params) const {
  Result result(params == nullptr ? Lib().PQexec(conn_, sql)
                                  : Lib().PQexecParams(conn_, sql, params->Count(), nullptr,
                                                       params->Values(), nullptr, nullptr, 0));
  const ExecStatusType status = Lib().PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
    Fail(doing, result ? Lib().PQresultErrorMessage(result.get()) : Lib().PQerrorMessage(conn_));
  }
  return result;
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
  Exec("BEGIN", "cannot migrate it");
  try {
    Exec(kMigrationLock, "cannot migrate it");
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
    Lib().PQclear(Lib().PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

bool PostgresHistory::Record(const CheckRecord& check) {
  Exec("BEGIN", "cannot record the check");
  try {
    Params p;
    const CheckFigures& f = check.figures;
    p.Text(CheckKey(check));
    p.Text(check.program);
    p.Text(check.version);
    p.Text(check.machine);
    p.Optional(check.plate);
    p.Text(check.measured_at);
    p.Text(check.evaluated_at);
    p.Text(check.folder);
    p.Text(check.outcome);
    p.Number(check.exit_status);
    p.Text(check.failure_message);
    p.Text(check.failure_cause);
    p.Optional(f.largest_deviation_um);
    p.Optional(f.largest_form_um);
    p.Optional(f.pairs_outside);
    p.Optional(f.pair_count);
    p.Optional(f.utilisation_percent);
    p.Optional(f.mean_deviation_um);
    p.Optional(f.slope_um_per_m);
    p.Optional(f.slope_offset_um);
    p.Optional(f.slope_standard_error_um_per_m);
    Result inserted = Exec(
        "INSERT INTO checks (check_key, program, version, machine, plate, measured_at,"
        " evaluated_at, folder, outcome, exit_status, failure_message, failure_cause,"
        " largest_deviation_um, largest_form_um, pairs_outside, pair_count,"
        " utilisation_percent, mean_deviation_um, slope_um_per_m, slope_offset_um,"
        " slope_standard_error_um_per_m)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::integer, $11, $12, $13::float8,"
        " $14::float8, $15::bigint, $16::bigint, $17::float8, $18::float8, $19::float8,"
        " $20::float8, $21::float8) ON CONFLICT (check_key) DO NOTHING RETURNING id",
        "cannot record the check", &p);
    if (Lib().PQntuples(inserted.get()) == 0) {
      Exec("COMMIT", "cannot record the check");
      return false;
    }
    const std::string id = Lib().PQgetvalue(inserted.get(), 0, 0);
    int position = 0;
    for (const InputDigest& input : check.inputs) {
      Params q;
      q.Text(id);
      q.Number(++position);
      q.Text(input.name);
      q.Text(input.sha256);
      Exec(
          "INSERT INTO inputs (check_id, position, name, sha256)"
          " VALUES ($1::bigint, $2::integer, $3, $4)",
          "cannot record the check's inputs", &q);
    }
    // The rows hold numbers alone: COPY's text format needs no escapes.
    if (check.spheres) {
      Copy copy(*this,
                "COPY spheres (check_id, sphere, nominal_x_mm, nominal_y_mm, measured_x_mm,"
                " measured_y_mm, form_mm, dev_x_mm, dev_y_mm, radial_deviation_mm) FROM STDIN",
                "cannot record the check's spheres");
      check.spheres([&](const SphereResult& r) {
        std::string& row = copy.Row();
        row += id;
        row += '\t';
        AppendInteger(row, r.sphere);
        for (double value : {r.nominal_x_mm, r.nominal_y_mm, r.measured_x_mm, r.measured_y_mm,
                             r.form_mm, r.dev_x_mm, r.dev_y_mm, r.radial_deviation_mm}) {
          row += '\t';
          AppendDouble(row, value);
        }
        row += '\n';
        copy.RowDone();
      });
      copy.Finish();
    }
    if (check.pairs) {
      Copy copy(*this,
                "COPY pairs (check_id, i, j, nominal_mm, measured_mm, deviation_um,"
                " permitted_um, within) FROM STDIN",
                "cannot record the check's pairs");
      check.pairs([&](const PairResult& r) {
        std::string& row = copy.Row();
        row += id;
        row += '\t';
        AppendInteger(row, r.i);
        row += '\t';
        AppendInteger(row, r.j);
        for (double value : {r.nominal_mm, r.measured_mm, r.deviation_um}) {
          row += '\t';
          AppendDouble(row, value);
        }
        row += '\t';
        if (r.permitted_um) {
          AppendDouble(row, *r.permitted_um);
        } else {
          row += "\\N";
        }
        row += '\t';
        row += r.within ? (*r.within ? "t" : "f") : "\\N";
        row += '\n';
        copy.RowDone();
      });
      copy.Finish();
    }
    Exec("COMMIT", "cannot record the check");
  } catch (...) {
    Lib().PQclear(Lib().PQexec(conn_, "ROLLBACK"));
    throw;
  }
  return true;
}

void PostgresHistory::AddFilter(Params& params, const CheckFilter& filter) const {
  const StoredTimes times = NormalisedTimes(filter, displayed_);
  params.Optional(filter.machine);
  params.Optional(filter.program);
  params.Optional(times.since);
  params.Optional(times.until);
}

std::vector<StoredCheck> PostgresHistory::Checks(const CheckFilter& filter) {
  Params params;
  AddFilter(params, filter);
  Result rows = Exec(
      "SELECT c.id, c.program, c.version, c.machine, c.plate, c.measured_at,"
      " c.evaluated_at, c.folder, c.outcome, c.exit_status, c.failure_message,"
      " c.largest_deviation_um, c.largest_form_um, c.pairs_outside, c.pair_count,"
      " c.utilisation_percent, c.mean_deviation_um, c.slope_um_per_m, c.slope_offset_um,"
      " c.slope_standard_error_um_per_m FROM checks c WHERE" FILTER ORDER,
      "cannot read the checks", &params);
  PGresult* r = rows.get();
  auto text = [&](int row, int column) { return std::string(Lib().PQgetvalue(r, row, column)); };
  auto number = [&](int row, int column) -> std::optional<double> {
    if (Lib().PQgetisnull(r, row, column)) return std::nullopt;
    return ParseDouble(Lib().PQgetvalue(r, row, column));
  };
  auto integer = [&](int row, int column) -> std::optional<long> {
    if (Lib().PQgetisnull(r, row, column)) return std::nullopt;
    return ParseLong(Lib().PQgetvalue(r, row, column));
  };
  std::vector<StoredCheck> checks;
  const int count = Lib().PQntuples(r);
  checks.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    StoredCheck c;
    c.id = ParseLong(Lib().PQgetvalue(r, k, 0));
    c.program = text(k, 1);
    c.version = text(k, 2);
    c.machine = text(k, 3);
    if (!Lib().PQgetisnull(r, k, 4)) c.plate = text(k, 4);
    c.measured_at = text(k, 5);
    c.evaluated_at = text(k, 6);
    c.folder = text(k, 7);
    c.outcome = text(k, 8);
    c.exit_status = static_cast<int>(ParseLong(Lib().PQgetvalue(r, k, 9)));
    c.failure_message = text(k, 10);
    CheckFigures& f = c.figures;
    f.largest_deviation_um = number(k, 11);
    f.largest_form_um = number(k, 12);
    f.pairs_outside = integer(k, 13);
    f.pair_count = integer(k, 14);
    f.utilisation_percent = number(k, 15);
    f.mean_deviation_um = number(k, 16);
    f.slope_um_per_m = number(k, 17);
    f.slope_offset_um = number(k, 18);
    f.slope_standard_error_um_per_m = number(k, 19);
    checks.push_back(std::move(c));
  }
  return checks;
}

std::vector<SeriesPoint> PostgresHistory::Series(const char* sql, const CheckFilter& filter,
                                                 std::initializer_list<long> keys, double factor) {
  Params params;
  AddFilter(params, filter);
  for (long key : keys) params.Number(key);
  Result rows = Exec(sql, "cannot read the series", &params);
  PGresult* r = rows.get();
  std::vector<SeriesPoint> points;
  for (int k = 0; k < Lib().PQntuples(r); ++k) {
    points.push_back({ParseLong(Lib().PQgetvalue(r, k, 0)), Lib().PQgetvalue(r, k, 1),
                      Lib().PQgetvalue(r, k, 2), *ParseDouble(Lib().PQgetvalue(r, k, 3)) * factor});
  }
  return points;
}

std::vector<SeriesPoint> PostgresHistory::SphereSeries(const CheckFilter& filter, long sphere) {
  return Series(
      "SELECT c.id, c.machine, c.measured_at, s.radial_deviation_mm FROM checks c"
      " JOIN spheres s ON s.check_id = c.id AND s.sphere = $5::integer"
      " WHERE c.outcome = 'report' AND" FILTER ORDER,
      filter, {sphere}, 1000.0);
}

std::vector<SeriesPoint> PostgresHistory::PairSeries(const CheckFilter& filter, long i, long j) {
  return Series(
      "SELECT c.id, c.machine, c.measured_at, p.deviation_um FROM checks c"
      " JOIN pairs p ON p.check_id = c.id AND p.i = $5::integer AND p.j = $6::integer"
      " WHERE c.outcome = 'report' AND" FILTER ORDER,
      filter, {i, j}, 1.0);
}

}  // namespace

std::unique_ptr<HistoryStore> OpenPostgresHistory(const std::string& uri,
                                                  const std::vector<Migration>& migrations) {
  return std::make_unique<PostgresHistory>(uri, migrations);
}

}  // namespace ballplate::history
