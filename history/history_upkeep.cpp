/*
 * Looks after a history through its SQL access: finding a check by id or by key, reading a check's
 * inputs and its per-sphere and per-pair rows, amending a check's machine, plate or measured time
 * with an audit row per change, verifying the stored data for consistency, and copying checks from
 * one history to another. Every public function first turns the store into its SqlAccess through
 * Sql, so a store without one is refused with HistoryError. Reads go through Select with declared
 * column types and a per-row callback; writes go through Change, inside InTransaction where
 * several must hold together. The schema version decides whether the amendments table exists
 * (version 2 on) and how the check columns are selected.
 */
#include "history_upkeep.h"

#include <algorithm>
#include <map>
#include <set>

#include "history_schema.h"
#include "history_sql.h"
#include "iso_time.h"

namespace ballplate::history {
namespace {

// The cast yields null for any store that does not also implement SqlAccess; that case becomes a
// HistoryError, so no caller ever gets a null access.
SqlAccess& Sql(HistoryStore& store) {
  auto* sql = dynamic_cast<SqlAccess*>(&store);
  if (sql == nullptr) throw HistoryError("this history cannot be looked after");
  return *sql;
}

// Meant for a query of one integer column; the value of the last row read is kept, and no row or a
// NULL value gives 0.
std::int64_t Count(SqlAccess& sql, const std::string& query) {
  std::int64_t count = 0;
  sql.Select(query, {}, {ColumnType::kInteger}, [&](std::vector<ColumnValue>& row) {
    count = IntegerOf(row[0]).value_or(0);
  });
  return count;
}

int SchemaVersion(SqlAccess& sql) {
  // coalesce turns an empty schema_version table into version 0 instead of NULL.
  return static_cast<int>(Count(sql, "SELECT coalesce(max(version), 0) FROM schema_version"));
}

// The columns of kCheckColumns as "c.id, c.check_key, ..." as the history's
// schema has them, and their types.
std::string CheckColumnsSql(SqlAccess& sql) {
  // CheckColumnSql is given the dialect and this version, so the select list fits the schema this
  // particular history has and not only the newest one.
  const int version = SchemaVersion(sql);
  std::string names;
  for (const CheckColumn& column : kCheckColumns) {
    names += (names.empty() ? "" : ", ") + CheckColumnSql(column, sql.SqlDialect(), version);
  }
  return names;
}

const std::vector<ColumnType>& CheckColumnTypes() {
  // Built once and shared; its order is that of kCheckColumns, the same order CheckColumnsSql
  // names the columns in, so type k belongs to column k.
  static const std::vector<ColumnType> types = [] {
    std::vector<ColumnType> out;
    for (const CheckColumn& column : kCheckColumns) out.push_back(column.type);
    return out;
  }();
  return types;
}

StoredCheck CheckOf(std::vector<ColumnValue>& row) {
  StoredCheck check;
  size_t index = 0;
  // Relies on the row's positions matching kCheckColumns one to one; each column's read fills its
  // own field of the check.
  for (const CheckColumn& column : kCheckColumns) column.read(check, row[index++]);
  return check;
}

std::optional<StoredCheck> FindWhere(HistoryStore& store, const std::string& condition,
                                     const ColumnValue& value) {
  // When several rows match, each overwrites the last, so the last row read is returned; no match
  // leaves it empty.
  std::optional<StoredCheck> found;
  SqlAccess& sql = Sql(store);
  sql.Select("SELECT " + CheckColumnsSql(sql) + " FROM checks c WHERE " + condition, {value},
             CheckColumnTypes(), [&](std::vector<ColumnValue>& row) { found = CheckOf(row); });
  return found;
}

// The record that gives a stored check's key: what CheckKey reads.
CheckRecord KeyRecord(const StoredCheck& check, std::vector<InputDigest> inputs) {
  CheckRecord record;
  record.program = check.program;
  record.machine = check.machine;
  record.outcome = check.outcome;
  // The folder is set for every outcome, though CheckKey takes it in only for a failure.
  record.folder = check.folder;
  record.inputs = std::move(inputs);
  return record;
}

}  // namespace

std::optional<StoredCheck> FindCheck(HistoryStore& store, std::int64_t id) {
  // The condition binds ?1 to the value passed, here the id.
  return FindWhere(store, "c.id = ?1", id);
}

std::optional<StoredCheck> FindCheckByKey(HistoryStore& store, const std::string& key) {
  return FindWhere(store, "c.check_key = ?1", key);
}

std::vector<InputDigest> CheckInputs(HistoryStore& store, std::int64_t id) {
  std::vector<InputDigest> inputs;
  // Ordered by position, so the inputs come back in a stable order; an id with no input rows gives
  // an empty vector.
  Sql(store).Select("SELECT name, sha256 FROM inputs WHERE check_id = ?1 ORDER BY position", {id},
                    {ColumnType::kText, ColumnType::kText}, [&](std::vector<ColumnValue>& row) {
                      inputs.push_back({TakeText(row[0]), TakeText(row[1])});
                    });
  return inputs;
}

void ForEachSphere(HistoryStore& store, std::int64_t id,
                   const std::function<void(const SphereResult&)>& sink) {
  std::string names;
  std::vector<ColumnType> types;
  // The select list follows kSphereColumns, so its first column must be the sphere's number and
  // the eight after it the reals in the order of the values array below.
  for (const ResultColumn<SphereResult>& column : kSphereColumns) {
    names += (names.empty() ? "" : ", ") + std::string(column.name);
    // The sphere's number, then its reals.
    types.push_back(types.empty() ? ColumnType::kInteger : ColumnType::kReal);
  }
  Sql(store).Select("SELECT " + names + " FROM spheres WHERE check_id = ?1 ORDER BY sphere", {id},
                    types, [&](std::vector<ColumnValue>& row) {
                      SphereResult r;
                      // A NULL number or real reads as 0 rather than failing the row.
                      r.sphere = IntegerOf(row[0]).value_or(0);
                      double* values[] = {&r.nominal_x_mm,  &r.nominal_y_mm, &r.measured_x_mm,
                                          &r.measured_y_mm, &r.form_mm,      &r.dev_x_mm,
                                          &r.dev_y_mm,      &r.radial_deviation_mm};
                      // row[k + 1] skips the sphere's number, so values[0] takes the second
                      // column.
                      for (size_t k = 0; k < std::size(values); ++k) {
                        *values[k] = RealOf(row[k + 1]).value_or(0);
                      }
                      sink(r);
                    });
}

void ForEachPair(HistoryStore& store, std::int64_t id,
                 const std::function<void(const PairResult&)>& sink) {
  // within is a truth value on the server and 0 or 1 in SQLite: read as a
  // number of both.
  Sql(store).Select(
      "SELECT i, j, nominal_mm, measured_mm, deviation_um, permitted_um,"
      " CASE WHEN within IS NULL THEN NULL WHEN within THEN 1 ELSE 0 END"
      " FROM pairs WHERE check_id = ?1 ORDER BY i, j",
      {id},
      {ColumnType::kInteger, ColumnType::kInteger, ColumnType::kReal, ColumnType::kReal,
       ColumnType::kReal, ColumnType::kReal, ColumnType::kInteger},
      [&](std::vector<ColumnValue>& row) {
        PairResult p;
        p.i = IntegerOf(row[0]).value_or(0);
        p.j = IntegerOf(row[1]).value_or(0);
        p.nominal_mm = RealOf(row[2]).value_or(0);
        p.measured_mm = RealOf(row[3]).value_or(0);
        p.deviation_um = RealOf(row[4]).value_or(0);
        // permitted_um keeps NULL as empty, and within stays unset for NULL; the CASE gives 1 for
        // true, so a true within on either store ends up as true.
        p.permitted_um = RealOf(row[5]);
        if (auto within = IntegerOf(row[6])) p.within = *within != 0;
        sink(p);
      });
}

std::vector<Amendment> Amend(HistoryStore& store, std::int64_t id, const IdentityChange& change,
                             const std::string& user, const std::string& now) {
  SqlAccess& sql = Sql(store);
  std::vector<Amendment> made;
  // Finding the check, testing for a clash of keys and writing the update with its amendment rows
  // all happen in one transaction, so no other writer can slip in between.
  sql.InTransaction([&] {
    // Cleared at the start of the body so that made holds only what this run of it noted.
    made.clear();
    const std::optional<StoredCheck> found = FindCheck(store, id);
    if (!found) throw HistoryError(sql.Shown(), "there is no check " + std::to_string(id));
    // A copy, so found keeps the old key to compare against after the changes.
    StoredCheck check = *found;
    // Notes a field only when its value really changes: setting machine "M1" on a check of machine
    // "M1" notes nothing.
    auto note = [&](const char* field, const std::optional<std::string>& old_value,
                    const std::optional<std::string>& new_value) {
      if (old_value != new_value) made.push_back({id, now, user, field, old_value, new_value});
    };
    if (change.machine) {
      if (change.machine->empty()) throw HistoryError(sql.Shown(), "a machine's name cannot be empty");
      note("machine", check.machine, *change.machine);
      check.machine = *change.machine;
    }
    if (change.plate) {
      std::optional<std::string> plate;
      // An empty plate clears the plate to NULL rather than storing an empty text.
      if (!change.plate->empty()) plate = *change.plate;
      note("plate", check.plate, plate);
      check.plate = plate;
    }
    if (change.measured_at) {
      const std::optional<std::int64_t> seconds = ParseIsoTime(*change.measured_at);
      if (!seconds) {
        throw HistoryError(sql.Shown(), "\"" + *change.measured_at +
                                            "\" is no ISO 8601 time of the years 0000 to 9999");
      }
      // Compared and stored as FormatUtc writes it, so any form ParseIsoTime accepts is kept in
      // the stored form, and the same time written in another accepted form counts as no change.
      note("measured_at", check.measured_at, FormatUtc(*seconds));
      check.measured_at = FormatUtc(*seconds);
    }
    // When every requested value is already there, nothing is written and the caller learns why.
    if (made.empty()) {
      throw HistoryError(sql.Shown(), "check " + std::to_string(id) + " has these values already");
    }
    // The key is rebuilt from the changed check and its stored inputs; of the fields changed here
    // only the machine enters the key, so a change of plate or time leaves it as it was.
    const std::string key = CheckKey(KeyRecord(check, CheckInputs(store, id)));
    if (key != found->check_key) {
      // Another check already holding the new key is refused, since two checks of one key would be
      // the same check.
      if (std::optional<StoredCheck> other = FindCheckByKey(store, key)) {
        throw HistoryError(sql.Shown(), "check " + std::to_string(other->id) +
                                            " holds the same inputs for machine \"" +
                                            check.machine + "\" already");
      }
    }
    // All four columns are written, even the unchanged ones, from the check as amended.
    sql.Change(
        "UPDATE checks SET machine = ?1, plate = ?2, measured_at = ?3, check_key = ?4"
        " WHERE id = ?5",
        {check.machine, Value(check.plate), check.measured_at, key, id});
    // One amendment row per changed field; a cleared plate is stored with a NULL new value.
    for (const Amendment& a : made) {
      sql.Change(
          "INSERT INTO amendments (check_id, amended_at, user_name, field, old_value, new_value)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {a.check_id, a.amended_at, a.user_name, a.field, Value(a.old_value), Value(a.new_value)});
    }
  });
  return made;
}

std::vector<Amendment> Amendments(HistoryStore& store, const CheckFilter& filter) {
  SqlAccess& sql = Sql(store);
  std::vector<Amendment> out;
  // Before schema version 2 there is no amendments table, so an empty list is the answer rather
  // than an error.
  if (SchemaVersion(sql) < 2) return out;  // no amendment can be kept there
  const StoredTimes times = NormalisedTimes(filter, sql.Shown());
  // The filter applies to the amended check, not the amendment; CAST(? AS TEXT) IS NULL lets an
  // unset parameter switch its condition off and gives PostgreSQL a type for it. Rows come in the
  // order the amendments were made.
  sql.Select(
      "SELECT a.check_id, a.amended_at, a.user_name, a.field, a.old_value, a.new_value"
      " FROM amendments a JOIN checks c ON c.id = a.check_id"
      " WHERE (CAST(?1 AS TEXT) IS NULL OR c.machine = ?1)"
      " AND (CAST(?2 AS TEXT) IS NULL OR c.program = ?2)"
      " AND (CAST(?3 AS TEXT) IS NULL OR c.measured_at >= ?3)"
      " AND (CAST(?4 AS TEXT) IS NULL OR c.measured_at <= ?4) ORDER BY a.id",
      {Value(filter.machine), Value(filter.program), Value(times.since), Value(times.until)},
      {ColumnType::kInteger, ColumnType::kText, ColumnType::kText, ColumnType::kText,
       ColumnType::kText, ColumnType::kText},
      [&](std::vector<ColumnValue>& row) {
        out.push_back({IntegerOf(row[0]).value_or(0), TakeText(row[1]), TakeText(row[2]),
                       TakeText(row[3]), TakeOptionalText(row[4]), TakeOptionalText(row[5])});
      });
  return out;
}

// Collects every problem it finds into the report instead of stopping at the first one.
VerifyReport Verify(HistoryStore& store) {
  SqlAccess& sql = Sql(store);
  VerifyReport report;
  report.schema_version = SchemaVersion(sql);
  if (sql.SqlDialect() == Dialect::kSqlite) {
    // On SQLite integrity_check returns one row "ok" when the file is sound, else one row per
    // damage found.
    sql.Select("PRAGMA integrity_check", {}, {ColumnType::kText}, [&](std::vector<ColumnValue>& row) {
      const std::string text = TakeText(row[0]);
      if (text != "ok") report.problems.push_back("the file is damaged: " + text);
    });
  }
  report.checks = Count(sql, "SELECT count(*) FROM checks");
  report.inputs = Count(sql, "SELECT count(*) FROM inputs");
  report.spheres = Count(sql, "SELECT count(*) FROM spheres");
  report.pairs = Count(sql, "SELECT count(*) FROM pairs");
  // Rows whose check_id names no check are counted per table; amendments are checked only where
  // the schema has them.
  std::vector<const char*> tables = {"spheres", "pairs", "inputs"};
  if (report.schema_version >= 2) {
    report.amendments = Count(sql, "SELECT count(*) FROM amendments");
    tables.push_back("amendments");
  }
  for (const char* table : tables) {
    const std::int64_t orphans =
        Count(sql, std::string("SELECT count(*) FROM ") + table +
                       " r WHERE NOT EXISTS (SELECT 1 FROM checks c WHERE c.id = r.check_id)");
    if (orphans > 0) {
      report.problems.push_back(std::to_string(orphans) + " rows of " + table +
                                " belong to no check");
    }
  }
  // A figure that SQLite holds as text (written behind the stores' back).
  if (sql.SqlDialect() == Dialect::kSqlite) {
    for (const CheckColumn& column : kCheckColumns) {
      // Text columns are skipped, and so are columns newer than the history's schema, which its
      // checks table does not have.
      if (column.type == ColumnType::kText || column.since > report.schema_version) continue;
      const std::string name = column.name;
      sql.Select("SELECT id FROM checks WHERE typeof(" + name + ") NOT IN ('integer', 'real', 'null')"
                 " ORDER BY id",
                 {}, {ColumnType::kInteger}, [&](std::vector<ColumnValue>& row) {
                   report.problems.push_back("check " + std::to_string(IntegerOf(row[0]).value_or(0)) +
                                             ": " + name + " is no number");
                 });
    }
  }

  // Each check as the readers read it; its key against its contents, and
  // its pair rows against its pair count. The checks are read first: the
  // inputs and rows of every check read are there by then, also while a
  // program records more.
  std::vector<StoredCheck> checks;
  sql.Select("SELECT " + CheckColumnsSql(sql) + " FROM checks c ORDER BY c.id", {},
             CheckColumnTypes(), [&](std::vector<ColumnValue>& row) { checks.push_back(CheckOf(row)); });
  std::map<std::int64_t, std::vector<InputDigest>> inputs;
  sql.Select("SELECT check_id, name, sha256 FROM inputs ORDER BY check_id, position", {},
             {ColumnType::kInteger, ColumnType::kText, ColumnType::kText},
             [&](std::vector<ColumnValue>& row) {
               inputs[IntegerOf(row[0]).value_or(0)].push_back({TakeText(row[1]), TakeText(row[2])});
             });
  std::map<std::int64_t, std::int64_t> pair_rows;
  sql.Select("SELECT check_id, count(*) FROM pairs GROUP BY check_id", {},
             {ColumnType::kInteger, ColumnType::kInteger}, [&](std::vector<ColumnValue>& row) {
               pair_rows[IntegerOf(row[0]).value_or(0)] = IntegerOf(row[1]).value_or(0);
             });
  // A time must both parse and read back exactly as FormatUtc writes it; a text that parses but is
  // written otherwise still counts as a problem.
  auto stored_time = [](const std::string& text) {
    const std::optional<std::int64_t> seconds = ParseIsoTime(text);
    return seconds && FormatUtc(*seconds) == text;
  };
  for (const StoredCheck& c : checks) {
    const std::string name = "check " + std::to_string(c.id);
    if (!stored_time(c.measured_at)) {
      report.problems.push_back(name + ": measured_at \"" + c.measured_at +
                                "\" is no time as the history stores it (2026-03-01T08:30:00Z)");
    }
    if (!stored_time(c.evaluated_at)) {
      report.problems.push_back(name + ": evaluated_at \"" + c.evaluated_at +
                                "\" is no time as the history stores it (2026-03-01T08:30:00Z)");
    }
    if (c.program != "ballmap" && c.program != "platewatch") {
      report.problems.push_back(name + ": the program \"" + c.program +
                                "\" is none of ballmap and platewatch");
    }
    if (c.outcome != "report" && c.outcome != "failure") {
      report.problems.push_back(name + ": the outcome \"" + c.outcome +
                                "\" is none of report and failure");
    }
    auto found = inputs.find(c.id);
    // A check with no input rows is keyed on an empty list of inputs.
    const std::string key = CheckKey(
        KeyRecord(c, found == inputs.end() ? std::vector<InputDigest>{} : found->second));
    if (key != c.check_key) {
      report.problems.push_back(name +
                                ": its key does not match its program, machine, outcome and "
                                "inputs (changed other than by an amendment)");
    }
    // Only a report that records a pair count is compared; a check with no pair rows has no group
    // in pair_rows and counts as holding 0.
    if (c.outcome == "report" && c.figures.pair_count) {
      const auto rows = pair_rows.find(c.id);
      const std::int64_t held = rows == pair_rows.end() ? 0 : rows->second;
      if (held != *c.figures.pair_count) {
        report.problems.push_back(name + ": " + std::to_string(held) + " pair rows of " +
                                  std::to_string(*c.figures.pair_count) + " pairs");
      }
    }
  }
  return report;
}

CopyProgress Copy(HistoryStore& from, HistoryStore& to, const CheckFilter& filter,
                  const std::function<void(const CopyProgress&)>& progress) {
  SqlAccess& source = Sql(from);
  SqlAccess& target = Sql(to);
  // In the order they were recorded, so that ids kept and ids given follow it.
  std::vector<StoredCheck> checks = from.Checks(filter);
  // Checks returns them by machine, program and time, so they are sorted back into id order here.
  std::sort(checks.begin(), checks.end(),
            [](const StoredCheck& a, const StoredCheck& b) { return a.id < b.id; });
  // Amendments are carried along only when the source's schema can hold them.
  const bool source_amended = SchemaVersion(source) >= 2;
  CopyProgress done;
  done.total = static_cast<std::int64_t>(checks.size());

  // A batch: the checks with their rows read, written in one transaction.
  constexpr size_t kMostChecks = 500;
  constexpr size_t kMostRows = 250000;
  struct Rows {
    std::vector<SphereResult> spheres;
    std::vector<PairResult> pairs;
  };
  std::vector<CheckRecord> batch;
  std::vector<Rows> rows;
  std::vector<const StoredCheck*> stored;
  size_t batch_rows = 0;

  // Each record's row streams capture a pointer into rows; rows is neither grown nor cleared
  // between here and RecordWithin, so the pointers stay valid until rows.clear() below.
  auto flush = [&] {
    if (batch.empty()) return;
    // The rows are handed over from the batch's own vectors.
    for (size_t k = 0; k < batch.size(); ++k) {
      const Rows* r = &rows[k];
      if (!r->spheres.empty()) {
        batch[k].spheres = [r](const std::function<void(const SphereResult&)>& sink) {
          for (const SphereResult& s : r->spheres) sink(s);
        };
      }
      if (!r->pairs.empty()) {
        batch[k].pairs = [r](const std::function<void(const PairResult&)>& sink) {
          for (const PairResult& p : r->pairs) sink(p);
        };
      }
    }
    target.InTransaction([&] {
      // RecordWithin gives one flag per record; one already there is not added, and brings neither
      // rows nor amendments.
      const std::vector<bool> added = target.RecordWithin(batch);
      for (size_t k = 0; k < batch.size(); ++k) {
        if (!added[k]) continue;
        ++done.added;
        done.rows += static_cast<std::int64_t>(rows[k].spheres.size() + rows[k].pairs.size());
        if (!source_amended) continue;
        const StoredCheck& c = *stored[k];
        source.Select(
            "SELECT amended_at, user_name, field, old_value, new_value FROM amendments"
            " WHERE check_id = ?1 ORDER BY id",
            {c.id},
            {ColumnType::kText, ColumnType::kText, ColumnType::kText, ColumnType::kText,
             ColumnType::kText},
            [&](std::vector<ColumnValue>& row) {
              // The amendment is attached through the check's key rather than its id, since the
              // target may have given the check a new id.
              target.Change(
                  "INSERT INTO amendments"
                  " (check_id, amended_at, user_name, field, old_value, new_value)"
                  " SELECT id, ?2, ?3, ?4, ?5, ?6 FROM checks WHERE check_key = ?1",
                  {CheckKey(batch[k]), row[0], row[1], row[2], row[3], row[4]});
            });
      }
    });
    // Every check in the batch counts as done, added or not.
    done.done += static_cast<std::int64_t>(batch.size());
    batch.clear();
    rows.clear();
    stored.clear();
    batch_rows = 0;
    if (progress) progress(done);
  };

  // What the target holds already is not read at all: a copy run again
  // after a stop goes on at once.
  // A check keeps its id where the target has no check of that id; those
  // whose id is taken come last, with ids after all others.
  std::set<std::string> held;
  // Keys and ids taken are read once, before anything is copied.
  std::set<std::int64_t> taken;
  target.Select("SELECT check_key, id FROM checks", {}, {ColumnType::kText, ColumnType::kInteger},
                [&](std::vector<ColumnValue>& row) {
                  held.insert(TakeText(row[0]));
                  taken.insert(IntegerOf(row[1]).value_or(0));
                });
  std::vector<const StoredCheck*> renumbered;

  // Rebuilds a record from the stored check, its inputs and its rows; keep_id asks the target to
  // keep the source's id.
  auto add = [&](const StoredCheck& c, bool keep_id) {
    CheckRecord record = KeyRecord(c, CheckInputs(from, c.id));
    if (keep_id) record.id = c.id;
    record.version = c.version;
    record.plate = c.plate;
    record.measured_at = c.measured_at;
    record.evaluated_at = c.evaluated_at;
    record.exit_status = c.exit_status;
    record.failure_message = c.failure_message;
    record.failure_cause = c.failure_cause;
    record.figures = c.figures;
    // Pushed together with the record and the stored pointer, so rows[k], batch[k] and stored[k]
    // describe the same check.
    Rows& r = rows.emplace_back();
    ForEachSphere(from, c.id, [&](const SphereResult& s) { r.spheres.push_back(s); });
    ForEachPair(from, c.id, [&](const PairResult& p) { r.pairs.push_back(p); });
    batch_rows += r.spheres.size() + r.pairs.size();
    batch.push_back(std::move(record));
    // Points into checks, which is not changed after sorting, so the pointer stays valid through
    // the flush.
    stored.push_back(&c);
    if (batch.size() >= kMostChecks || batch_rows >= kMostRows) flush();
  };
  for (const StoredCheck& c : checks) {
    // A check whose key the target holds counts as done without being copied; one whose id is
    // taken waits for the second pass.
    if (held.count(c.check_key) > 0) {
      ++done.done;
    } else if (taken.count(c.id) > 0) {
      renumbered.push_back(&c);
    } else {
      add(c, true);
    }
  }
  // Flushing here records every check that keeps its id before any renumbered one is added, so the
  // renumbered checks get ids after all others.
  flush();
  for (const StoredCheck* c : renumbered) add(*c, false);
  flush();
  return done;
}

}  // namespace ballplate::history
