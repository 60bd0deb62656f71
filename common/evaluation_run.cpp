/*
 * Runs one evaluation: Evaluate calls the steps under a try, and any failure goes to the failure
 * sheet procedure, which repaints the canvas with the headline and the current ErrText and saves
 * it as the sheet bitmap. ErrText serves as the progress marker: a step such as PictureSettings
 * stores its own message before working and SaveReport stores kSaveErrText, so the sheet names the
 * step that failed. The exit status tells whether the report, the sheet or nothing was saved.
 * RunEvaluation turns it into kNothingSaved when the extra outputs cannot be written.
 */
#include "evaluation_run.h"

#include <cstdio>
#include <exception>
#include <fstream>

#include "bmp_file.h"
#include "cairo_renderer.h"
#include "eval_error.h"
#include "result_outputs.h"

namespace ballplate {
namespace {

constexpr const char* kHeadline = "FEHLER BEI DER AUSWERTUNG";
constexpr Color kSheetRed{255, 0, 0};

// Renders the canvas and writes its bitmap a band of rows at a time.
void SaveBitmap(const Evaluation& evaluation, std::string_view name) {
  const Canvas& canvas = evaluation.canvas;
  const double dpi = evaluation.options.dpi;
  // The file size is worked out from the pixel width and height of the canvas alone, before any
  // pixel is rendered.
  evaluation.folder.Save(
      name, [&](const ByteSink& sink) { WriteBmp(canvas, dpi, sink); },
      BmpSize(PixelsFor(canvas.Width(), dpi), PixelsFor(canvas.Height(), dpi)));
}

void PaintFailureSheet(Evaluation& evaluation) {
  Canvas& canvas = evaluation.canvas;
  // The sheet starts from an emptied canvas, so it shows only the headline and the message.
  canvas.Clear();
  canvas.SetFont(Font{"Arial", 16, true});
  canvas.SetForeColor(kSheetRed);
  const ReportLayout& layout = evaluation.layout;
  canvas.PrintAt(layout.headline_anchor.x, layout.headline_anchor.y, kHeadline);
  canvas.PrintAt(layout.message_anchor.x, layout.message_anchor.y, evaluation.ErrText);
}

void WriteRecord(const Evaluation& evaluation) {
  if (!evaluation.options.record_file) return;
  // Any earlier record is truncated; a write failure is only reported on stderr and leaves the
  // exit status as it is.
  std::ofstream out(*evaluation.options.record_file, std::ios::binary | std::ios::trunc);
  out << evaluation.canvas.ToText();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", evaluation.layout.program.c_str(),
                 evaluation.options.record_file->c_str());
  }
}

// The failure sheet procedure; returns the exit status.
int FailureSheet(Evaluation& evaluation, const std::string& cause) {
  const char* program = evaluation.layout.program.c_str();
  // Evaluate clears ErrText first, so an empty one means no step had stored its message yet and
  // there is nothing to put on a sheet.
  if (evaluation.ErrText.empty()) {
    std::fprintf(stderr, "%s: the evaluation failed before its first step: %s\n", program,
                 cause.c_str());
    return kNothingSaved;
  }
  PaintFailureSheet(evaluation);
  WriteRecord(evaluation);
  // When saving the report itself failed, the sheet is painted and recorded but no sheet bitmap is
  // attempted.
  if (evaluation.ErrText == kSaveErrText) {
    std::fprintf(stderr, "%s\n%s: %s\n", evaluation.layout.save_failure_message.c_str(), program,
                 cause.c_str());
    return kNothingSaved;
  }
  std::fprintf(stderr, "%s: %s: %s\n%s: %s\n", program, kHeadline, evaluation.ErrText.c_str(),
               program, cause.c_str());
  // A failed sheet save is reported here and gives kNothingSaved instead of escaping.
  try {
    SaveBitmap(evaluation, evaluation.layout.sheet_file);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: the failure sheet could not be saved: %s\n", program, error.what());
    return kNothingSaved;
  }
  return kSheetSaved;
}

}  // namespace

void Evaluation::SaveReport() {
  // Stored before the save so that a throw from it reaches the failure sheet with kSaveErrText;
  // ErrText is cleared and report_saved_ set only once the save has returned.
  ErrText = kSaveErrText;
  SaveBitmap(*this, layout.report_file);
  ErrText.clear();
  report_saved_ = true;
}

void PictureSettings(Evaluation& evaluation) {
  evaluation.ErrText = "GRAPHIK FEHLER";
  evaluation.SheetFactor = 11.0 / 10.0;
  evaluation.canvas.SetFontName("Arial");
  evaluation.canvas.SetFontBold(false);
  evaluation.canvas.SetLineWidth(1);
}

namespace {

// Runs the steps and, after a failure, the failure sheet procedure; returns
// the exit status and leaves the cause of a failure in `cause`.
int Evaluate(Evaluation& evaluation, const Steps& steps, std::string& cause) {
  try {
    evaluation.ErrText.clear();
    // Fetched inside the try, so a failure here also goes to the failure sheet, which with ErrText
    // still empty only reports on stderr.
    evaluation.separator = GetDecSep();
    steps(evaluation);
    // Steps that return without calling SaveReport count as a failure, shown with their current
    // ErrText.
    if (evaluation.ReportSaved()) {
      WriteRecord(evaluation);
      return kReportSaved;
    }
    cause = "the evaluation ended without saving its report";
  } catch (const EvalError& error) {
    cause = error.what();
  } catch (const std::bad_alloc&) {
    cause = "out of memory";
  } catch (const std::exception& error) {
    cause = error.what();
  }
  // The sheet procedure can itself throw while painting or recording; catching it here means
  // Evaluate always returns a status.
  try {
    return FailureSheet(evaluation, cause);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: the failure sheet could not be made: %s\n",
                 evaluation.layout.program.c_str(), error.what());
    return kNothingSaved;
  }
}

}  // namespace

int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps) {
  Evaluation evaluation(layout, options);
  evaluation.folder.HashInputs(options.json_file.has_value());
  std::string cause;
  int status = Evaluate(evaluation, steps, cause);
  if (!WriteExtraOutputs(evaluation, status, cause)) status = kNothingSaved;
  return status;
}

}  // namespace ballplate
