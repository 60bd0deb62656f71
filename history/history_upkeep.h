// Looking after a history: one check with everything recorded of it,
// corrections of a check's identity kept with the old values, a check of
// the whole history, and a copy into another history (SQLite or
// PostgreSQL, either way).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history_store.h"

namespace ballplate::history {

// The check with this id or key, or nothing.
std::optional<StoredCheck> FindCheck(HistoryStore& store, std::int64_t id);
std::optional<StoredCheck> FindCheckByKey(HistoryStore& store, const std::string& key);

// A check's inputs in their order, and its sphere and pair rows in the
// order of their numbers.
std::vector<InputDigest> CheckInputs(HistoryStore& store, std::int64_t id);
void ForEachSphere(HistoryStore& store, std::int64_t id,
                   const std::function<void(const SphereResult&)>& sink);
void ForEachPair(HistoryStore& store, std::int64_t id,
                 const std::function<void(const PairResult&)>& sink);

// One field of a check's identity as it was corrected.
struct Amendment {
  std::int64_t check_id = 0;
  std::string amended_at;  // ISO 8601, UTC
  std::string user_name;
  std::string field;  // "machine", "plate", "measured_at"
  std::optional<std::string> old_value, new_value;
};

// What a correction sets; a field left unset stays. An empty plate clears it.
struct IdentityChange {
  std::optional<std::string> machine;
  std::optional<std::string> plate;
  std::optional<std::string> measured_at;  // any form ParseIsoTime reads
};

// Corrects the identity of check `id` and keeps each changed field's old and
// new value with `user` and `now` (ISO 8601, UTC), in one transaction. The
// check's key follows its machine. Throws HistoryError when there is no such
// check, when nothing would change, when a value is not valid (an empty
// machine, a time that is no ISO 8601 time), or when another check of the
// same inputs is recorded for the new machine. The amendments made.
std::vector<Amendment> Amend(HistoryStore& store, std::int64_t id, const IdentityChange& change,
                             const std::string& user, const std::string& now);

// The amendments of the checks that pass the filter, oldest first.
std::vector<Amendment> Amendments(HistoryStore& store, const CheckFilter& filter);

// The history examined as a whole.
struct VerifyReport {
  int schema_version = 0;
  std::int64_t checks = 0, inputs = 0, spheres = 0, pairs = 0, amendments = 0;
  // Each a sentence naming what is wrong; none for a sound history.
  std::vector<std::string> problems;
};
VerifyReport Verify(HistoryStore& store);

// How far a copy has come.
struct CopyProgress {
  std::int64_t done = 0, total = 0;   // checks looked at, of all
  std::int64_t added = 0;             // of them new in the target
  std::int64_t rows = 0;              // sphere and pair rows copied
};

// Copies every check of `from` that passes the filter, with its inputs,
// spheres, pairs and amendments, into `to`, leaving out the checks whose
// key `to` holds already; in transactions of a few hundred checks, so that
// a copy that is stopped can be run again and goes on where it was.
// `progress` is called after each transaction.
CopyProgress Copy(HistoryStore& from, HistoryStore& to, const CheckFilter& filter,
                  const std::function<void(const CopyProgress&)>& progress);

}  // namespace ballplate::history
