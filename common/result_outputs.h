// The outputs of a run besides the bitmap: JSON results, PDF, SVG and PNG.
#pragma once

#include <string>

#include "evaluation_run.h"

namespace ballplate {

// The JSON document of a run that ended with `status`: provenance (program,
// version, time, folder, inputs with their SHA-256), outcome, the failure's
// message and cause, and the program's results.
nlohmann::json ResultDocument(const Evaluation& evaluation, int status, const std::string& cause);

// Writes every output that the options ask for (the page formats only when a
// bitmap was saved) and prints the summary when asked. Returns false after a
// message on stderr when an output cannot be written.
bool WriteExtraOutputs(const Evaluation& evaluation, int status, const std::string& cause);

}  // namespace ballplate
