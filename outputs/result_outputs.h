// The outputs of a run besides the bitmap: JSON results, PDF, SVG and PNG,
// the summary, and the record of the drawing operations.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "check_identity.h"
#include "eval_error.h"
#include "json_writer.h"
#include "eval_folder.h"
#include "run_options.h"
#include "run_results.h"
#include "warning.h"

namespace ballplate {

// How a run's steps and its failure procedure ended.
struct RunOutcome {
  int status = kNothingSaved;  // the exit status of the bitmap's save
  bool page_painted = false;   // the canvas holds the report or the sheet
  std::string failure_message;  // ErrText when the run failed
  Cause cause;                  // the concrete cause of a failure
};

// What the outputs are made of: how a run ended and what it left.
struct RunEnd {
  const ReportLayout& layout;     // the program's name and measured file
  const EvalFolder& folder;       // the folder and the inputs read
  char decimal_mark;
  const Canvas& canvas;           // the page: report or failure sheet
  // Its PNG, made from the bitmap's bands as it was saved, or null.
  std::future<std::string>* page_png;
  const RunResults& results;
  RunOutcome outcome;
  // The further outputs that failed so far (the listing during the run),
  // and then those that fail here.
  std::vector<OutputFailure> failures;
  const std::vector<Warning>& warnings;  // what the run warned of
  CheckIdentity identity;                // machine, plate, time
  // --verdict-exit: a saved report whose verdict is not "conforms" ends
  // with kDoesNotConform or kInconclusive.
  bool verdict_exit = false;
  // Where each setting of the lab's configuration came from, by key.
  std::vector<SettingSource> settings;
};

// The page format that a file name's ending asks for: "png", "svg", "pdf"
// (in any case), or nothing.
std::optional<std::string> PageFormatOf(const std::filesystem::path& path);

// The exit status of a run whose bitmap's save ended with `status` when
// further outputs failed: 3 when a bitmap was saved, else `status`.
int FinalStatus(int status, bool further_output_failed);

// The exit status of the run as it stands: FinalStatus, and with
// --verdict-exit a report whose verdict is not "conforms" ends with 4 or 5.
int FinalStatus(const RunEnd& end);

// Writes the JSON document of a run: provenance (program, version, time,
// folder, inputs with their SHA-256), the outcome and the final exit status,
// the failure's message and cause, the further outputs that failed, and the
// program's results. Keys in alphabetical order.
void WriteResultDocument(JsonWriter& json, const RunEnd& end);

// Writes every output that the options ask for, the page formats only when a
// bitmap was saved, the record when a page was painted, the CSV, and the JSON
// last (so that it states the final status), and prints the summary when
// asked. An
// output that cannot be written gives a message on stderr. Returns the final
// exit status.
int WriteExtraOutputs(const RunOptions& options, RunEnd& end);

}  // namespace ballplate
