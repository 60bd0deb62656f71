// The history of checks: every evaluation kept in a database (an SQLite file
// or a PostgreSQL server), and read back for the trends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ballplate::history {

// A history that cannot be opened, read or written. The message names the
// history (never with a password) and the cause.
class HistoryError : public std::runtime_error {
 public:
  explicit HistoryError(const std::string& message)
      : std::runtime_error(message), cause_(message) {}
  // "HISTORY: CAUSE", HISTORY as Displayed shows it.
  HistoryError(const std::string& displayed, const std::string& cause)
      : std::runtime_error(displayed + ": " + cause), cause_(cause) {}
  // The cause alone.
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

struct InputDigest {
  std::string name;    // as found in the folder ("MESSDATA.txt")
  std::string sha256;  // lowercase hex
};

// A check's own figures; what a program does not compute stays empty.
struct CheckFigures {
  std::optional<double> largest_deviation_um;   // platewatch |dev|, ballmap radial
  std::optional<double> largest_form_um;        // ballmap
  std::optional<long> pairs_outside;            // platewatch, with A and K usable
  std::optional<long> pair_count;               // platewatch
  std::optional<double> utilisation_percent;    // largest |dev| / permitted, in %
  std::optional<double> mean_deviation_um;      // platewatch
  // Least-squares line of the deviation over the measured length.
  std::optional<double> slope_um_per_m;
  std::optional<double> slope_offset_um;
  std::optional<double> slope_standard_error_um_per_m;
  // The decision rule's verdict on the pairs (platewatch) or the distances
  // between the spheres (ballmap): "conforms", "inconclusive" or
  // "does-not-conform"; the rule's name and U as written; the inconclusive
  // results (pairs_outside counts those outside A + L/K).
  std::optional<std::string> verdict, decision_rule, uncertainty;
  std::optional<long> pairs_inconclusive;
  // Ballmap with --geometry: the plate's scale errors and squareness with
  // their standard uncertainties.
  std::optional<double> scale_x_um_per_m, scale_x_uncertainty_um_per_m;
  std::optional<double> scale_y_um_per_m, scale_y_uncertainty_um_per_m;
  std::optional<double> squareness_urad, squareness_uncertainty_urad;
};

struct SphereResult {
  long sphere = 0;
  double nominal_x_mm = 0, nominal_y_mm = 0, measured_x_mm = 0, measured_y_mm = 0;
  double form_mm = 0, dev_x_mm = 0, dev_y_mm = 0, radial_deviation_mm = 0;
};

struct PairResult {
  long i = 0, j = 0;
  double nominal_mm = 0, measured_mm = 0, deviation_um = 0;
  std::optional<double> permitted_um;  // A + L/K when A and K are usable
  std::optional<bool> within;
};

// One evaluation as recorded. Times are ISO 8601 in UTC ("2026-03-01T08:30:00Z").
struct CheckRecord {
  // A copied check's id where it came from, which it keeps when the target
  // has no check of that id; a new check gets the next one.
  std::optional<std::int64_t> id;
  std::string program;  // "ballmap", "platewatch"
  std::string version;
  std::string machine;
  std::optional<std::string> plate;
  std::string measured_at;
  std::string evaluated_at;
  std::string folder;  // absolute
  std::vector<InputDigest> inputs;
  std::string outcome;  // "report" or "failure"
  int exit_status = 0;
  std::string failure_message;  // empty for a report
  std::string failure_cause;
  CheckFigures figures;
  // The per-sphere and per-pair results are handed over as a stream, so
  // that a dense plate is never held twice: the recorder calls these with a
  // sink that takes one row at a time. Unset: none.
  std::function<void(const std::function<void(const SphereResult&)>&)> spheres;
  std::function<void(const std::function<void(const PairResult&)>&)> pairs;
};

// A recorded check as the trends read it (no per-sphere or per-pair rows).
struct StoredCheck {
  std::int64_t id = 0;
  std::string check_key;  // CheckKey of what was recorded
  std::string program, version, machine;
  std::optional<std::string> plate;
  std::string measured_at, evaluated_at, folder, outcome;
  int exit_status = 0;
  std::string failure_message, failure_cause;
  CheckFigures figures;
};

struct CheckFilter {
  std::optional<std::string> machine, program;
  // ISO 8601 (any form ParseIsoTime reads), inclusive, on measured_at; a
  // text that is no time raises HistoryError.
  std::optional<std::string> since, until;
};

// One value of one sphere or pair over the checks.
struct SeriesPoint {
  std::int64_t check_id = 0;
  std::string machine, measured_at;
  double value = 0;  // radial deviation in µm (sphere), deviation in µm (pair)
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // Adds the check unless the same check is there already; true when added.
  virtual bool Record(const CheckRecord& check) = 0;
  // The checks that pass the filter, by machine, program, measured_at, id.
  virtual std::vector<StoredCheck> Checks(const CheckFilter& filter) = 0;
  // A sphere's radial deviation (ballmap) or a pair's deviation
  // (platewatch) over the successful checks that pass the filter.
  virtual std::vector<SeriesPoint> SphereSeries(const CheckFilter& filter, long sphere) = 0;
  virtual std::vector<SeriesPoint> PairSeries(const CheckFilter& filter, long i, long j) = 0;
};

// Opens the history `location` names: a postgresql:// (or postgres://) URI,
// the scheme in any case, else an SQLite file, created on first use when `create` is set. Migrates an
// older schema in place; refuses a newer one. Throws HistoryError.
std::unique_ptr<HistoryStore> OpenHistory(const std::string& location, bool create);

// Opens the history `location` names for reading alone: nothing is created,
// migrated or locked against writers, and an SQLite history is read where
// it is (a read-only folder or mount, or one the reader may not write) with
// no file left beside it. A history of an older schema is read as it is;
// a newer one is refused. Recording into it fails. Throws HistoryError.
std::unique_ptr<HistoryStore> OpenHistoryForReading(const std::string& location);

// Whether `location` names a PostgreSQL server (postgresql:// or
// postgres://, in any case); otherwise it names an SQLite file by its path.
bool IsPostgresUri(std::string_view location);

// The files that SQLite keeps beside a history at `path`: its write-ahead
// log, its shared memory and its rollback journal.
inline constexpr const char* kSqliteCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// `location` as it may be shown: a file by its path; a PostgreSQL history
// as "postgresql://USER@HOST:PORT/DATABASE" with the parts that libpq reads
// in the URI (no password, no query parameter), or
// "postgresql://(unreadable URI)" when libpq cannot read it.
std::string Displayed(const std::string& location);

// The key that makes two records the same check: the SHA-256 (hex) of the
// program, the machine, the outcome and every input's name and digest, and
// for a failure also the folder (its inputs may not tell it apart).
std::string CheckKey(const CheckRecord& check);

// How long a history may keep a program waiting, in each store: 10 s, or
// the milliseconds that BALLPLATE_HISTORY_BUSY_TIMEOUT_MS names. SQLite
// waits as long for another writer's lock; PostgreSQL as long for the
// connection, and for each statement and batch of rows.
int BusyTimeoutMs();

}  // namespace ballplate::history
