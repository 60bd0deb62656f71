// The outputs of a run besides the bitmap: JSON results, PDF, SVG and PNG,
// the summary, and the record of the drawing operations.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "canvas.h"
#include "eval_folder.h"
#include "run_options.h"
#include "run_results.h"

namespace ballplate {

// What the outputs are made of: how a run ended and what it left.
struct RunEnd {
  const std::string& program;
  const EvalFolder& folder;       // the folder and the inputs read
  char decimal_mark;
  const Canvas& canvas;           // the page: report or failure sheet
  const RunResults& results;
  int status;                     // the exit status
  const std::string& failure_message;  // ErrText when the run failed
  const std::string& cause;       // the concrete cause of a failure
};

// The JSON document of a run: provenance (program, version, time, folder,
// inputs with their SHA-256), outcome, the failure's message and cause, and
// the program's results.
nlohmann::json ResultDocument(const RunEnd& end);

// Writes every output that the options ask for (the page formats only when a
// bitmap was saved) and prints the summary when asked. Returns false after a
// message on stderr when an output cannot be written.
bool WriteExtraOutputs(const RunOptions& options, const RunEnd& end);

// Writes the canvas's drawing operations as text when --record asks for it;
// a failure gives a message on stderr.
void WriteRecord(const RunOptions& options, const std::string& program, const Canvas& canvas);

}  // namespace ballplate
