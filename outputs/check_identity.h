// Who made a check, on which machine, and when: shown on the annotated page
// and kept with the check in the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "eval_folder.h"
#include "page_bands.h"
#include "run_options.h"

namespace ballplate {

// The machine the plate was measured on: --machine, else the environment's
// BALLPLATE_MACHINE when it is not empty, else this computer's host name
// ("" when even that is unknown).
std::string MachineName(const RunOptions& options);

// When the plate was measured, in seconds since 1970-01-01T00:00:00Z:
// --measured-at, else the modification time of `measured_file` (found in
// the folder as the programs find their inputs, MEAS_POS.txt or
// MESSDATA.txt). Nothing when neither is known: no time given and no such
// file.
std::optional<std::int64_t> MeasuredAt(const RunOptions& options, const EvalFolder& folder,
                                       std::string_view measured_file);

// Where the check's time came from: "as given" (--measured-at), "time of
// MESSDATA.txt" (the measured file's modification time), or "" when unknown.
std::string MeasuredAtSource(const RunOptions& options, std::string_view measured_file,
                             bool known);

// The check's identity as the JSON and the CSV state it.
struct CheckIdentity {
  std::string machine;                     // MachineName; "" when unknown
  std::optional<std::string> plate;        // --plate
  std::optional<std::int64_t> measured_at;  // MeasuredAt
  std::string measured_at_source;          // MeasuredAtSource
};
CheckIdentity IdentityOf(const RunOptions& options, const EvalFolder& folder,
                         std::string_view measured_file);

// The header of the annotated page for a check in `folder`: the program, the
// measurement time as MeasuredAt finds it with its source, the machine, the
// plate and the folder (absolute).
PageHeader HeaderOf(const RunOptions& options, const EvalFolder& folder, std::string_view program,
                    std::string_view measured_file);

}  // namespace ballplate
