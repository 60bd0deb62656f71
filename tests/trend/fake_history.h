// An in-memory history for the trend tests: the checks and series it is
// given, filtered by machine and program as a real store does.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "history_store.h"

namespace ballplate::trend::testing {

// Keeps checks and per-sphere and per-pair series in public containers that a test fills directly
// or through Add. The query overrides filter these containers the way a store would.
class FakeHistory : public history::HistoryStore {
 public:
  bool Record(const history::CheckRecord&) override { return false; }
  std::vector<history::StoredCheck> Checks(const history::CheckFilter& filter) override {
    std::vector<history::StoredCheck> out;
    for (const history::StoredCheck& c : checks) {
      // A filter whose machine or program is unset lets every check through on that count.
      if (Passes(filter, c)) out.push_back(c);
    }
    return out;
  }
  std::vector<history::SeriesPoint> SphereSeries(const history::CheckFilter& filter,
                                                 long sphere) override {
    // operator[] creates an empty series for a sphere that was never filled, so such a query
    // returns no points.
    return Series(filter, spheres[sphere]);
  }
  std::vector<history::SeriesPoint> PairSeries(const history::CheckFilter& filter, long i,
                                               long j) override {
    return Series(filter, pairs[{i, j}]);
  }

  // Adds a check measured at `time` and returns it for its figures.
  history::StoredCheck& Add(const std::string& machine, const std::string& program,
                            const std::string& time, const std::string& outcome = "report") {
    history::StoredCheck c;
    // Ids are 1-based positions in checks, which Series relies on when it looks a check up at id -
    // 1. Checks pushed onto the vector directly must keep that numbering.
    c.id = static_cast<std::int64_t>(checks.size()) + 1;
    c.machine = machine;
    c.program = program;
    c.version = "0.1.0";
    c.measured_at = time;
    c.evaluated_at = time;
    c.folder = "/lab/" + machine + "/" + time;
    c.outcome = outcome;
    // Any outcome other than "report" gets exit status 1 and the fixed failure message.
    c.exit_status = outcome == "report" ? 0 : 1;
    if (outcome != "report") c.failure_message = "FEHLER BEI DER AUSWERTUNG";
    checks.push_back(c);
    // The returned reference stays valid only until the next Add, because push_back may move the
    // elements.
    return checks.back();
  }

  std::vector<history::StoredCheck> checks;
  std::map<long, std::vector<std::pair<std::int64_t, double>>> spheres;  // id, value
  std::map<std::pair<long, long>, std::vector<std::pair<std::int64_t, double>>> pairs;

 private:
  static bool Passes(const history::CheckFilter& f, const history::StoredCheck& c) {
    return (!f.machine || *f.machine == c.machine) && (!f.program || *f.program == c.program);
  }
  std::vector<history::SeriesPoint> Series(const history::CheckFilter& filter,
                                           const std::vector<std::pair<std::int64_t, double>>& s) {
    std::vector<history::SeriesPoint> out;
    for (const auto& [id, value] : s) {
      // at throws std::out_of_range for a series id that has no check.
      const history::StoredCheck& c = checks.at(static_cast<size_t>(id - 1));
      // Only checks that pass the filter and ended with "report" give points, so other checks
      // leave gaps in the series.
      if (Passes(filter, c) && c.outcome == "report") out.push_back({id, c.machine, c.measured_at, value});
    }
    return out;
  }
};

// "2026-01-DDT08:00:00Z" for day 1..28 of January, then on into February.
inline std::string Day(int day) {
  // Every month is treated as having 28 days: day 28 gives month 1, day 28, and day 29 gives month
  // 2, day 1.
  const int month = 1 + (day - 1) / 28, d = 1 + (day - 1) % 28;
  char text[32];
  std::snprintf(text, sizeof text, "2026-%02d-%02dT08:00:00Z", month, d);
  return text;
}

}  // namespace ballplate::trend::testing
