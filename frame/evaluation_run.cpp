#include "evaluation_run.h"

#include <cstdio>
#include <exception>
#include <new>

#include "bmp_file.h"
#include "eval_error.h"
#include "failure_sheet.h"
#include "raster.h"
#include "result_outputs.h"

namespace ballplate {

void SaveBitmap(const EvalFolder& folder, const Canvas& canvas, double dpi, std::string_view name) {
  folder.Save(
      name, [&](const ByteSink& sink) { WriteBmp(canvas, dpi, sink); },
      BmpSize(PixelsFor(canvas.Width(), dpi), PixelsFor(canvas.Height(), dpi)));
}

void Evaluation::Warn(const Warning& warning) {
  if (options_.strict) throw EvalError(warning.Text() + " (--strict)");
  warnings_.push_back(warning);
  std::fprintf(stderr, "%s: warning: %s\n", layout_.program.c_str(),
               Printable(warning.Text()).c_str());
}

void Evaluation::SaveReport() {
  err_text_.Set("FEHLER BEIM ABSPEICHERN");
  saving_report_ = true;
  SaveBitmap(folder_, canvas_, options_.dpi, layout_.report_file);
  err_text_.Clear();
  report_saved_ = true;
}

namespace {

// Runs the steps and, after a failure, the failure sheet procedure; returns
// how the bitmap's save ended and leaves the cause of a failure in `cause`.
SheetOutcome Evaluate(Evaluation& evaluation, const Steps& steps, std::string& cause) {
  try {
    evaluation.Err().Clear();
    evaluation.SetSeparator(GetDecSep());
    steps(evaluation);
    if (evaluation.ReportSaved()) return {kReportSaved, true};
    cause = "the evaluation ended without saving its report";
  } catch (const EvalError& error) {
    cause = error.what();
  } catch (const std::bad_alloc&) {
    cause = "out of memory";
  } catch (const std::exception& error) {
    // Faults of the renderer and the library come here with their own text.
    cause = error.what();
  }
  try {
    return FailureSheet(evaluation, cause);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: the failure sheet could not be made: %s\n",
                 evaluation.Layout().program.c_str(), Printable(error.what()).c_str());
    return {kNothingSaved, false};
  }
}

}  // namespace

int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps) {
  Evaluation evaluation(layout, options);
  evaluation.Folder().HashInputs(options.json_file.has_value());
  std::string cause;
  const SheetOutcome outcome = Evaluate(evaluation, steps, cause);
  RunEnd end{
      .program = layout.program,
      .folder = evaluation.Folder(),
      .decimal_mark = evaluation.Separator().DecSep,
      .canvas = evaluation.Page(),
      .results = evaluation.Results(),
      .status = outcome.status,
      .page_painted = outcome.painted,
      .failure_message = evaluation.Err().Text(),
      .cause = cause,
      .failures = evaluation.OutputFailures(),
      .warnings = evaluation.Warnings(),
  };
  return WriteExtraOutputs(options, end);
}

}  // namespace ballplate
