// The run as a check in the history (--history or BALLPLATE_HISTORY).
#pragma once

#include <optional>
#include <string>

#include "history_store.h"
#include "result_outputs.h"
#include "run_options.h"

namespace ballplate {

// Where the check goes: --history, else BALLPLATE_HISTORY when it is not
// empty; nothing when neither names a history.
std::optional<std::string> HistoryLocation(const RunOptions& options);

// The record of a run: who, where and when, the inputs with their digests,
// the outcome with the exit status `status`, and for a report what the
// program's steps fill in (figures, spheres, pairs).
history::CheckRecord CheckRecordOf(const RunEnd& end, int status);

// Adds the run to the history that `location` names, creating an SQLite
// file on first use. Returns the failure (option "--history", the history as
// Displayed shows it, the cause) when it cannot be written.
std::optional<OutputFailure> RecordInHistory(const RunEnd& end, const std::string& location);

}  // namespace ballplate
