#include "failure_sheet.h"

#include <cstdio>
#include <exception>

#include "eval_error.h"
#include "frame_steps.h"

namespace ballplate {
namespace {

constexpr Color kSheetRed{255, 0, 0};

}  // namespace

void PaintFailureSheet(Canvas& canvas, const ReportLayout& layout, std::string_view message) {
  canvas.Clear();
  canvas.SetFont(Font{"Arial", 16, true});
  canvas.SetForeColor(kSheetRed);
  canvas.PrintAt(layout.headline_anchor.x, layout.headline_anchor.y, kFailureHeadline);
  canvas.PrintAt(layout.message_anchor.x, layout.message_anchor.y, message);
}

SheetOutcome FailureSheet(Evaluation& evaluation, const std::string& cause) {
  const ReportLayout& layout = evaluation.Layout();
  const char* program = layout.program.c_str();
  const std::string& message = evaluation.Err().Text();
  const std::string shown_cause = Printable(cause);
  if (message.empty()) {
    std::fprintf(stderr, "%s: the evaluation failed before its first step: %s\n", program,
                 shown_cause.c_str());
    return {kNothingSaved, false};
  }
  PaintFailureSheet(evaluation.Page(), layout, message);
  if (evaluation.ReportSaveFailed()) {
    std::fprintf(stderr, "%s\n%s: %s\n", layout.save_failure_message.c_str(), program,
                 shown_cause.c_str());
    return {kNothingSaved, true};
  }
  std::fprintf(stderr, "%s: %s: %s\n%s: %s\n", program, kFailureHeadline,
               Printable(message).c_str(), program, shown_cause.c_str());
  // With --annotate the sheet names the check too: which folder, machine
  // and plate failed.
  AnnotatePage(evaluation.Page(), evaluation.Options(), layout, evaluation.Folder(), std::nullopt);
  try {
    evaluation.SavePage(layout.sheet_file);
  } catch (const std::exception& error) {
    if (IsResourceExhaustion(error)) throw;
    std::fprintf(stderr, "%s: the failure sheet could not be saved: %s\n", program,
                 Printable(error.what()).c_str());
    return {kNothingSaved, true};
  }
  return {kSheetSaved, true};
}

}  // namespace ballplate
