/*
 * Builds the record of a finished run and adds it to the history that the option or the
 * environment names. RecordInHistory builds the record with CheckRecordOf, opens the store, and
 * hands the record to Record. When Record returns false, NoteAnotherIdentity looks up the check
 * kept under the same key and prints a note on stderr if that check's time or plate differ. Errors
 * from building, opening or writing come back as an OutputFailure for "--history" and are not
 * thrown on.
 */
#include "check_history.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include "check_identity.h"
#include "eval_error.h"
#include "history_upkeep.h"
#include "iso_time.h"
#include "text_lines.h"
#include "version.h"

namespace ballplate {

std::optional<std::string> HistoryLocation(const RunOptions& options) {
  // --history wins over the environment variable, even when both are set.
  if (options.history) return options.history;
  // A variable set to the empty string counts as unset.
  if (const char* env = std::getenv("BALLPLATE_HISTORY"); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  return std::nullopt;
}

history::CheckRecord CheckRecordOf(const RunEnd& end, int status) {
  history::CheckRecord record;
  record.program = end.layout.program;
  record.version = ProgramVersion();
  // The identity the JSON and the CSV state, found once for the run.
  record.machine = end.identity.machine;
  record.plate = end.identity.plate;
  // The current time; measured_at falls back to it, so a run without a measured time records the
  // two as equal.
  record.evaluated_at = FormatUtc(static_cast<std::int64_t>(std::time(nullptr)));
  const std::optional<std::int64_t>& measured = end.identity.measured.seconds;
  record.measured_at = measured ? FormatUtc(*measured) : record.evaluated_at;
  std::error_code ec;
  // If the absolute path cannot be formed, ec is set and the folder path as given is recorded
  // instead.
  record.folder = TextAsUtf8(std::filesystem::absolute(end.folder.Dir(), ec).native());
  if (ec) record.folder = TextAsUtf8(end.folder.Dir().native());
  for (const InputRecord& input : end.folder.Inputs()) {
    record.inputs.push_back({TextAsUtf8(input.name), input.sha256});
  }
  // Any status other than kReportSaved is a failure, and only a failure carries a message and a
  // cause.
  const bool report = end.outcome.status == kReportSaved;
  record.outcome = report ? "report" : "failure";
  record.exit_status = status;
  if (!report) {
    record.failure_message = end.outcome.failure_message;
    record.failure_cause = end.outcome.cause.Text();
  }
  // A failure keeps no figures: what was computed before it is not a check.
  if (report) end.results.FillHistory(record);
  return record;
}

namespace {

std::string PlateText(const std::optional<std::string>& plate) {
  return plate ? "plate \"" + *plate + "\"" : "no plate";
}

// The same inputs recorded before with another time or plate: that check
// stays as it is (its key is the same), which the user is told, with the
// way to correct it.
void NoteAnotherIdentity(history::HistoryStore& store, const history::CheckRecord& record,
                         const std::string& displayed) {
  const std::optional<history::StoredCheck> kept =
      history::FindCheckByKey(store, history::CheckKey(record));
  // No note is printed when nothing is stored under the key, or when the kept check has the same
  // measured time and plate.
  if (!kept || (kept->measured_at == record.measured_at && kept->plate == record.plate)) return;
  const std::string note = "history " + displayed + ": already recorded as check " +
                           std::to_string(kept->id) + ", measured at " + kept->measured_at +
                           " with " + PlateText(kept->plate) + " (this run: " +
                           record.measured_at + " with " + PlateText(record.plate) +
                           "), which stays; 'ballplate-history amend " +
                           std::to_string(kept->id) + "' changes it";
  std::fprintf(stderr, "%s: %s\n", record.program.c_str(), Printable(note).c_str());
}

}  // namespace

std::optional<OutputFailure> RecordInHistory(const RunEnd& end, const std::string& location) {
  // Computed before the try, so both catch clauses can name the history.
  const std::string displayed = TextAsUtf8(history::Displayed(location));
  try {
    const history::CheckRecord record = CheckRecordOf(end, FinalStatus(end));
    std::unique_ptr<history::HistoryStore> store = history::OpenHistory(location, true);
    if (!store->Record(record)) NoteAnotherIdentity(*store, record, displayed);
  } catch (const history::HistoryError& error) {
    // HistoryError is caught before std::exception so that its cause and details reach the
    // failure; the general clause keeps only the exception's text.
    return OutputFailure{"--history", displayed, error.cause(), error.details()};
  } catch (const std::exception& error) {
    return OutputFailure{"--history", displayed, ExceptionText(error)};
  }
  return std::nullopt;
}

}  // namespace ballplate
