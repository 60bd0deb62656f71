/*
 * Builds the SQL text that both history stores run, from the column tables of history_sql.h. Each
 * builder walks a table in its order and numbers one parameter per column, so a store can bind
 * values in that same order. Parameters are SQLite's ?n or PostgreSQL's $n, with a cast where a
 * type is given. The filter clause always takes parameters 1 to 4, which is why the series queries
 * put their keys at 5 and 6.
 */
#include "history_sql.h"

namespace ballplate::history {
namespace {

// Parameter `n`; PostgreSQL's cast to `postgres_type` when one is given.
std::string Parameter(Dialect dialect, int n, const char* postgres_type = nullptr) {
  // SQLite's parameters take no cast. Parameter(kPostgres, 3, "TEXT") gives "$3::TEXT", and
  // Parameter(kSqlite, 3) gives "?3".
  if (dialect == Dialect::kSqlite) return "?" + std::to_string(n);
  std::string sql = "$" + std::to_string(n);
  if (postgres_type != nullptr) sql = sql + "::" + postgres_type;
  return sql;
}

// The filter's conditions on the checks c, its values as parameters 1 to 4,
// and the order of the checks.
std::string FilterAndOrder(Dialect dialect) {
  static constexpr const char* kConditions[] = {
      "c.machine =", "c.program =", "c.measured_at >=", "c.measured_at <="};
  std::string sql;
  int n = 0;
  for (const char* condition : kConditions) {
    ++n;
    // The first condition opens without AND because callers append the result directly after
    // "WHERE". For SQLite the first piece is " (?1 IS NULL OR c.machine = ?1)", so a NULL
    // parameter switches that condition off.
    sql += n == 1 ? " (" : " AND (";
    sql += Parameter(dialect, n, "TEXT") + " IS NULL OR " + condition + " " +
           Parameter(dialect, n) + ")";
  }
  // The id comes last so that two checks with equal machine, program and time still come out in a
  // fixed order.
  return sql + " ORDER BY c.machine, c.program, c.measured_at, c.id";
}

// "INSERT INTO table (check_id, a, b) VALUES (?1, ?2, ?3)", or PostgreSQL's
// "COPY table (check_id, a, b) FROM STDIN".
template <typename Row, size_t N>
std::string InsertRowsSql(Dialect dialect, const char* table,
                          const ResultColumn<Row> (&columns)[N]) {
  // check_id is always parameter 1 and the columns follow as 2 to N+1; kPairColumns' seven columns
  // give ?1 to ?8.
  std::string names = "check_id", values = Parameter(dialect, 1);
  int n = 1;
  for (const ResultColumn<Row>& column : columns) {
    names = names + ", " + column.name;
    values = values + ", " + Parameter(dialect, ++n);
  }
  // COPY takes no parameters, so the PostgreSQL text leaves the values list unused.
  if (dialect == Dialect::kPostgres) {
    return std::string("COPY ") + table + " (" + names + ") FROM STDIN";
  }
  return std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" + values + ")";
}

}  // namespace

std::string InsertCheckSql(Dialect dialect, bool with_id) {
  std::string names, values;
  int n = 0;
  for (const CheckColumn& column : kCheckColumns) {
    // The id column has no writer and is skipped, so the parameters number only the 31 written
    // columns.
    if (column.written == nullptr) continue;
    const char* separator = n == 0 ? "" : ", ";
    names = names + separator + column.name;
    values = values + separator + Parameter(dialect, ++n, column.postgres_type);
  }
  // With with_id the id becomes parameter 32, after all the written columns.
  if (with_id) {
    names += ", id";
    values += ", " + Parameter(dialect, ++n, "BIGINT");
  }
  const bool postgres = dialect == Dialect::kPostgres;
  // PostgreSQL's id is GENERATED ALWAYS, so giving it needs OVERRIDING SYSTEM VALUE. The bare ON
  // CONFLICT also skips a clash on the id, and RETURNING yields no row when nothing was added.
  return "INSERT INTO checks (" + names + ")" +
         (with_id && postgres ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES (" + values + ")" +
         (with_id ? " ON CONFLICT DO NOTHING" : " ON CONFLICT (check_key) DO NOTHING") +
         (postgres ? " RETURNING id" : "");
}

std::string CheckColumnSql(const CheckColumn& column, Dialect dialect, int version) {
  if (column.since <= version) return std::string("c.") + column.name;
  return dialect == Dialect::kPostgres ? std::string("NULL::") + column.postgres_type : "NULL";
}

std::string SelectChecksSql(Dialect dialect, int version) {
  std::string names;
  for (const CheckColumn& column : kCheckColumns) {
    if (column.read == nullptr) continue;
    names += (names.empty() ? "" : ", ") + CheckColumnSql(column, dialect, version);
  }
  return "SELECT " + names + " FROM checks c WHERE" + FilterAndOrder(dialect);
}

std::string InsertSpheresSql(Dialect dialect) {
  return InsertRowsSql(dialect, "spheres", kSphereColumns);
}

std::string InsertPairsSql(Dialect dialect) {
  return InsertRowsSql(dialect, "pairs", kPairColumns);
}

// The sphere is parameter 5, after the filter's four. The factor 1000 turns the stored millimetres
// into µm.
SeriesQuery SphereSeriesQuery(Dialect dialect, long sphere) {
  return {
      "SELECT c.id, c.machine, c.measured_at, s.radial_deviation_mm FROM checks c"
      " JOIN spheres s ON s.check_id = c.id AND s.sphere = " +
          Parameter(dialect, 5, "INTEGER") + " WHERE c.outcome = 'report' AND" +
          FilterAndOrder(dialect),
      {sphere},
      1000.0};
}

// i and j are parameters 5 and 6. The factor is 1 because deviation_um is already in µm.
SeriesQuery PairSeriesQuery(Dialect dialect, long i, long j) {
  return {
      "SELECT c.id, c.machine, c.measured_at, p.deviation_um FROM checks c"
      " JOIN pairs p ON p.check_id = c.id AND p.i = " +
          Parameter(dialect, 5, "INTEGER") + " AND p.j = " + Parameter(dialect, 6, "INTEGER") +
          " WHERE c.outcome = 'report' AND" + FilterAndOrder(dialect),
      {i, j},
      1.0};
}

}  // namespace ballplate::history
