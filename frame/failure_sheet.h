// The failure sheet: the page a failed run saves in place of its report.
#pragma once

#include <string>
#include <string_view>

#include "canvas.h"
#include "evaluation_run.h"
#include "run_options.h"

namespace ballplate {

inline constexpr const char* kFailureHeadline = "FEHLER BEI DER AUSWERTUNG";

// Clears the canvas and prints the headline and `message` in red, bold
// Arial 16, at the layout's two anchors.
void PaintFailureSheet(Canvas& canvas, const ReportLayout& layout, std::string_view message);

// Prints `cause` ("FILE:LINE: field N: text", control characters shown as
// \xNN) under the step's message of a painted sheet, in black Arial 10 from
// the message's left, broken into lines within the page (at most six).
void PrintFailureCause(Canvas& canvas, const ReportLayout& layout, std::string_view cause);

// How the failure procedure ended.
struct SheetOutcome {
  int status = kNothingSaved;  // kSheetSaved or kNothingSaved
  bool painted = false;        // the canvas holds the sheet
};

// The failure procedure of a run whose steps failed with `cause`: before the
// first step nothing is painted or saved; after a failed report save the
// sheet is painted, the save-failure message given and nothing saved;
// otherwise the sheet with ErrText is saved, with --annotate with the cause
// under its message and the check's header above it. Messages go to stderr, with
// control characters of input texts escaped.
SheetOutcome FailureSheet(Evaluation& evaluation, const std::string& cause);

}  // namespace ballplate
