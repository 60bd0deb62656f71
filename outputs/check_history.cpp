#include "check_history.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include "check_identity.h"
#include "eval_error.h"
#include "iso_time.h"
#include "text_lines.h"
#include "version.h"

namespace ballplate {

std::optional<std::string> HistoryLocation(const RunOptions& options) {
  if (options.history) return options.history;
  if (const char* env = std::getenv("BALLPLATE_HISTORY"); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  return std::nullopt;
}

history::CheckRecord CheckRecordOf(const RunOptions& options, const RunEnd& end, int status) {
  history::CheckRecord record;
  record.program = end.layout.program;
  record.version = ProgramVersion();
  record.machine = MachineName(options);
  record.plate = options.plate;
  record.evaluated_at = FormatUtc(static_cast<std::int64_t>(std::time(nullptr)));
  const std::optional<std::int64_t> measured =
      MeasuredAt(options, end.folder, end.layout.measured_file);
  record.measured_at = measured ? FormatUtc(*measured) : record.evaluated_at;
  std::error_code ec;
  record.folder = TextAsUtf8(std::filesystem::absolute(end.folder.Dir(), ec).native());
  if (ec) record.folder = TextAsUtf8(end.folder.Dir().native());
  for (const InputRecord& input : end.folder.Inputs()) {
    record.inputs.push_back({TextAsUtf8(input.name), input.sha256});
  }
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

std::optional<OutputFailure> RecordInHistory(const RunOptions& options, const RunEnd& end,
                                             const std::string& location) {
  const std::string displayed = TextAsUtf8(history::Displayed(location));
  try {
    const history::CheckRecord record =
        CheckRecordOf(options, end, FinalStatus(end.outcome.status, !end.failures.empty()));
    history::OpenHistory(location, true)->Record(record);
  } catch (const history::HistoryError& error) {
    return OutputFailure{"--history", displayed, error.cause()};
  } catch (const std::exception& error) {
    return OutputFailure{"--history", displayed, ExceptionText(error)};
  }
  return std::nullopt;
}

}  // namespace ballplate
