// The outputs a run is asked for besides the bitmap, and the check, before
// anything is written, that none of them can destroy what the run reads or
// writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_options.h"

namespace ballplate {

struct RequestedOutput {
  std::string option;  // "--json"
  std::filesystem::path path;
};

// The file outputs of the options, in the order they are written: --pdf,
// --svg, --png, --csv, --geometry-page, --record, --json.
std::vector<RequestedOutput> RequestedOutputs(const RunOptions& options);

// Why the outputs cannot be written as asked: one names an input of the run
// (as the folder's lookup finds it, in any letter case), the bitmap (in any
// letter case) or the
// same file as another output, or names an existing folder, socket or block
// device. Empty when they can be written.
std::string OutputConflict(const RunOptions& options, const ReportLayout& layout);

}  // namespace ballplate
