// Inside the history: the columns that both stores write and read, each
// declared once, and the statements made of them. A store binds and reads
// the values in the order of these tables. The tables name the columns as
// the schema's latest version has them (history_store.cpp); the migrations
// themselves are never made from them, so that what version 1 created stays
// as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "history_store.h"

namespace ballplate::history {

// One value as a store binds or reads it: NULL, text, an integer, a real
// or a truth value.
using ColumnValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

inline ColumnValue Value(const std::string& text) { return text; }
inline ColumnValue Value(int number) { return std::int64_t{number}; }
inline ColumnValue Value(long number) { return std::int64_t{number}; }
inline ColumnValue Value(double number) { return number; }
inline ColumnValue Value(const std::optional<std::string>& text) {
  return text ? ColumnValue(*text) : ColumnValue();
}
inline ColumnValue Value(const std::optional<long>& number) {
  return number ? Value(*number) : ColumnValue();
}
inline ColumnValue Value(const std::optional<double>& number) {
  return number ? ColumnValue(*number) : ColumnValue();
}
inline ColumnValue Value(const std::optional<bool>& truth) {
  return truth ? ColumnValue(*truth) : ColumnValue();
}

// A value read back; NULL gives the empty text, nothing, or no number.
inline std::string TakeText(ColumnValue& value) {
  auto* text = std::get_if<std::string>(&value);
  return text == nullptr ? std::string() : std::move(*text);
}
inline std::optional<std::string> TakeOptionalText(ColumnValue& value) {
  auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  return std::move(*text);
}
inline std::optional<std::int64_t> IntegerOf(const ColumnValue& value) {
  const auto* integer = std::get_if<std::int64_t>(&value);
  return integer == nullptr ? std::nullopt : std::optional<std::int64_t>(*integer);
}
inline std::optional<double> RealOf(const ColumnValue& value) {
  const auto* real = std::get_if<double>(&value);
  return real == nullptr ? std::nullopt : std::optional<double>(*real);
}

// What a store reads a column as: SQLite's TEXT, INTEGER or REAL.
enum class ColumnType { kText, kInteger, kReal };

// A column of the table checks.
struct CheckColumn {
  const char* name;
  ColumnType type;
  // Its type in PostgreSQL's CREATE TABLE; a parameter is cast to it.
  const char* postgres_type;
  // The value recorded for a check; none for the id, which the store gives.
  ColumnValue (*written)(const CheckRecord&);
  // Puts the value read into the check; none for the id's own column.
  void (*read)(StoredCheck&, ColumnValue&);
};

// In the order of the table's columns: the INSERT names those written, the
// SELECT those read.
inline constexpr CheckColumn kCheckColumns[] = {
    {"id", ColumnType::kInteger, "BIGINT", nullptr,
     [](StoredCheck& c, ColumnValue& v) { c.id = IntegerOf(v).value_or(0); }},
    {"check_key", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(CheckKey(c)); },
     [](StoredCheck& c, ColumnValue& v) { c.check_key = TakeText(v); }},
    {"program", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.program); },
     [](StoredCheck& c, ColumnValue& v) { c.program = TakeText(v); }},
    {"version", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.version); },
     [](StoredCheck& c, ColumnValue& v) { c.version = TakeText(v); }},
    {"machine", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.machine); },
     [](StoredCheck& c, ColumnValue& v) { c.machine = TakeText(v); }},
    {"plate", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.plate); },
     [](StoredCheck& c, ColumnValue& v) { c.plate = TakeOptionalText(v); }},
    {"measured_at", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.measured_at); },
     [](StoredCheck& c, ColumnValue& v) { c.measured_at = TakeText(v); }},
    {"evaluated_at", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.evaluated_at); },
     [](StoredCheck& c, ColumnValue& v) { c.evaluated_at = TakeText(v); }},
    {"folder", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.folder); },
     [](StoredCheck& c, ColumnValue& v) { c.folder = TakeText(v); }},
    {"outcome", ColumnType::kText, "TEXT", [](const CheckRecord& c) { return Value(c.outcome); },
     [](StoredCheck& c, ColumnValue& v) { c.outcome = TakeText(v); }},
    {"exit_status", ColumnType::kInteger, "INTEGER",
     [](const CheckRecord& c) { return Value(c.exit_status); },
     [](StoredCheck& c, ColumnValue& v) {
       c.exit_status = static_cast<int>(IntegerOf(v).value_or(0));
     }},
    {"failure_message", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.failure_message); },
     [](StoredCheck& c, ColumnValue& v) { c.failure_message = TakeText(v); }},
    {"failure_cause", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.failure_cause); },
     [](StoredCheck& c, ColumnValue& v) { c.failure_cause = TakeText(v); }},
    {"largest_deviation_um", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.largest_deviation_um); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.largest_deviation_um = RealOf(v); }},
    {"largest_form_um", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.largest_form_um); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.largest_form_um = RealOf(v); }},
    {"pairs_outside", ColumnType::kInteger, "BIGINT",
     [](const CheckRecord& c) { return Value(c.figures.pairs_outside); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.pairs_outside = IntegerOf(v); }},
    {"pair_count", ColumnType::kInteger, "BIGINT",
     [](const CheckRecord& c) { return Value(c.figures.pair_count); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.pair_count = IntegerOf(v); }},
    {"utilisation_percent", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.utilisation_percent); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.utilisation_percent = RealOf(v); }},
    {"mean_deviation_um", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.mean_deviation_um); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.mean_deviation_um = RealOf(v); }},
    {"slope_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.slope_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.slope_um_per_m = RealOf(v); }},
    {"slope_offset_um", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.slope_offset_um); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.slope_offset_um = RealOf(v); }},
    {"slope_standard_error_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.slope_standard_error_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.slope_standard_error_um_per_m = RealOf(v); }},    {"verdict", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.figures.verdict); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.verdict = TakeOptionalText(v); }},
    {"decision_rule", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.figures.decision_rule); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.decision_rule = TakeOptionalText(v); }},
    {"uncertainty", ColumnType::kText, "TEXT",
     [](const CheckRecord& c) { return Value(c.figures.uncertainty); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.uncertainty = TakeOptionalText(v); }},
    {"pairs_inconclusive", ColumnType::kInteger, "BIGINT",
     [](const CheckRecord& c) { return Value(c.figures.pairs_inconclusive); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.pairs_inconclusive = IntegerOf(v); }},
    {"scale_x_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.scale_x_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.scale_x_um_per_m = RealOf(v); }},
    {"scale_x_uncertainty_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.scale_x_uncertainty_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.scale_x_uncertainty_um_per_m = RealOf(v); }},
    {"scale_y_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.scale_y_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.scale_y_um_per_m = RealOf(v); }},
    {"scale_y_uncertainty_um_per_m", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.scale_y_uncertainty_um_per_m); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.scale_y_uncertainty_um_per_m = RealOf(v); }},
    {"squareness_urad", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.squareness_urad); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.squareness_urad = RealOf(v); }},
    {"squareness_uncertainty_urad", ColumnType::kReal, "DOUBLE PRECISION",
     [](const CheckRecord& c) { return Value(c.figures.squareness_uncertainty_urad); },
     [](StoredCheck& c, ColumnValue& v) { c.figures.squareness_uncertainty_urad = RealOf(v); }},
};

// How a record hands over its spheres or pairs (CheckRecord::spheres).
template <typename Row>
using ResultRows = std::function<void(const std::function<void(const Row&)>&)>;

// A column of a check's spheres (SphereResult) or pairs (PairResult) after
// check_id; these rows are only written.
template <typename Row>
struct ResultColumn {
  const char* name;
  ColumnValue (*value)(const Row&);
};

// In the order of the tables' columns.
inline constexpr ResultColumn<SphereResult> kSphereColumns[] = {
    {"sphere", [](const SphereResult& r) { return Value(r.sphere); }},
    {"nominal_x_mm", [](const SphereResult& r) { return Value(r.nominal_x_mm); }},
    {"nominal_y_mm", [](const SphereResult& r) { return Value(r.nominal_y_mm); }},
    {"measured_x_mm", [](const SphereResult& r) { return Value(r.measured_x_mm); }},
    {"measured_y_mm", [](const SphereResult& r) { return Value(r.measured_y_mm); }},
    {"form_mm", [](const SphereResult& r) { return Value(r.form_mm); }},
    {"dev_x_mm", [](const SphereResult& r) { return Value(r.dev_x_mm); }},
    {"dev_y_mm", [](const SphereResult& r) { return Value(r.dev_y_mm); }},
    {"radial_deviation_mm", [](const SphereResult& r) { return Value(r.radial_deviation_mm); }},
};

inline constexpr ResultColumn<PairResult> kPairColumns[] = {
    {"i", [](const PairResult& r) { return Value(r.i); }},
    {"j", [](const PairResult& r) { return Value(r.j); }},
    {"nominal_mm", [](const PairResult& r) { return Value(r.nominal_mm); }},
    {"measured_mm", [](const PairResult& r) { return Value(r.measured_mm); }},
    {"deviation_um", [](const PairResult& r) { return Value(r.deviation_um); }},
    {"permitted_um", [](const PairResult& r) { return Value(r.permitted_um); }},
    {"within", [](const PairResult& r) { return Value(r.within); }},
};

// Whose SQL: SQLite's parameters are ?1, ?2, ...; PostgreSQL's $1, $2, ...,
// cast to the type they are compared with or written to.
enum class Dialect { kSqlite, kPostgres };

// Adds a check unless its check_key is there already, the written columns
// of kCheckColumns as parameters 1, 2, ...; PostgreSQL's returns the new id.
// `with_id`: the id is given too, as the last parameter, and a check of
// that id makes it add nothing as well.
std::string InsertCheckSql(Dialect dialect, bool with_id = false);
// The read columns of kCheckColumns of the checks that pass the filter
// (parameters 1 to 4: machine, program, since, until), by machine, program,
// measured_at, id.
std::string SelectChecksSql(Dialect dialect);
// Writes a check's spheres or pairs, check_id first: SQLite's INSERT takes
// one row as parameters, PostgreSQL's COPY ... FROM STDIN all of them.
std::string InsertSpheresSql(Dialect dialect);
std::string InsertPairsSql(Dialect dialect);

// A series: the statement that reads check id, machine, measured_at and the
// value of each report that passes the filter, in the order of
// SelectChecksSql; the keys that are its parameters after the filter's; and
// the factor that makes the value µm.
struct SeriesQuery {
  std::string sql;
  std::vector<long> keys;
  double factor = 1;
};
// A sphere's radial deviation (stored in mm).
SeriesQuery SphereSeriesQuery(Dialect dialect, long sphere);
// A pair's deviation (stored in µm).
SeriesQuery PairSeriesQuery(Dialect dialect, long i, long j);

// What the history's upkeep (history_upkeep.h) asks of a store beside the
// recording and the trends: statements written once for both stores, with
// their parameters as ?1, ?2, ... (PostgreSQL's store makes them $1, $2, ...;
// a parameter whose type the statement does not tell is written
// CAST(?1 AS TEXT)).
class SqlAccess {
 public:
  virtual ~SqlAccess() = default;
  virtual Dialect SqlDialect() const = 0;
  // The history as it may be shown.
  virtual const std::string& Shown() const = 0;
  // Runs a query; `row` gets each row's columns, read as `types`.
  virtual void Select(const std::string& sql, const std::vector<ColumnValue>& params,
                      const std::vector<ColumnType>& types,
                      const std::function<void(std::vector<ColumnValue>&)>& row) = 0;
  // Runs a statement that changes the history; the rows it changed.
  virtual std::int64_t Change(const std::string& sql, const std::vector<ColumnValue>& params) = 0;
  // Runs `work` in one transaction that holds the history's write lock:
  // committed when `work` returns, rolled back when it throws.
  virtual void InTransaction(const std::function<void()>& work) = 0;
  // Record's work within InTransaction's, for several checks: adds each
  // unless it is there already; for each, whether it was added.
  virtual std::vector<bool> RecordWithin(const std::vector<CheckRecord>& checks) = 0;
};

}  // namespace ballplate::history
