#include "evaluation_run.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "bmp_file.h"
#include "check_history.h"
#include "check_identity.h"
#include "eval_error.h"
#include "failure_sheet.h"
#include "png_file.h"
#include "raster.h"
#include "result_outputs.h"
#include "text_lines.h"

namespace ballplate {

void SaveBitmap(const EvalFolder& folder, const Canvas& canvas, double dpi, std::string_view name,
                const std::function<void(const Raster& band, int first_row)>& also) {
  folder.Save(
      name, [&](const ByteSink& sink) { WriteBmp(canvas, dpi, sink, also); },
      BmpSize(PixelsFor(canvas.Width(), dpi), PixelsFor(canvas.Height(), dpi)));
}

void Evaluation::Warn(const Warning& warning) {
  if (options_.strict) {
    throw EvalError(Cause{.file = warning.file, .line = warning.line,
                          .message = warning.message + " (--strict)"});
  }
  warnings_.push_back(warning);
  std::fprintf(stderr, "%s: warning: %s\n", layout_.program.c_str(),
               Printable(warning.Text()).c_str());
}

void Evaluation::SaveReport() {
  err_text_.Set("FEHLER BEIM ABSPEICHERN");
  saving_report_ = true;
  SavePage(layout_.report_file);
  err_text_.Clear();
  report_saved_ = true;
}

void Evaluation::SavePage(std::string_view name) {
  png_ = {};
  if (!options_.png_file) {
    SaveBitmap(folder_, canvas_, options_.dpi, name);
    return;
  }
  // The bitmap's bands make the PNG too, on a second thread while the next
  // band is rendered; it is finished there while the bitmap is written and
  // the other outputs are made.
  png_.maker = std::make_unique<PngOnThread>(PixelsFor(canvas_.Width(), options_.dpi),
                                             PixelsFor(canvas_.Height(), options_.dpi),
                                             options_.dpi);
  SaveBitmap(folder_, canvas_, options_.dpi, name,
             [&](const Raster& band, int first_row) { png_.maker->Band(band, first_row); });
  png_.file = png_.maker->File();
  png_.ops = canvas_.Ops().size();
}

std::future<std::string>* Evaluation::PagePng() {
  return png_.file.valid() && canvas_.Ops().size() == png_.ops ? &png_.file : nullptr;
}

namespace {

// Runs the steps and, after a failure, the failure sheet procedure; returns
// how the bitmap's save ended and leaves the cause of a failure in `cause`.
SheetOutcome Evaluate(Evaluation& evaluation, ProgramRun& run, Cause& cause) {
  try {
    evaluation.Err().Clear();
    evaluation.SetSeparator(GetDecSep());
    run.Steps(evaluation);
    if (evaluation.ReportSaved()) return {kReportSaved, true};
    cause.message = "the evaluation ended without saving its report";
  } catch (const EvalError& error) {
    cause = error.Where();
  } catch (const std::exception& error) {
    // A run that ran out of memory (or threads, or descriptors) says nothing
    // about the machine: it ends without a sheet and leaves no check behind.
    if (IsResourceExhaustion(error)) throw;
    // Faults of the renderer and the library come here with their own text.
    cause.message = TextAsUtf8(error.what());
  }
  try {
    return FailureSheet(evaluation, cause.Text());
  } catch (const std::exception& error) {
    if (IsResourceExhaustion(error)) throw;
    std::fprintf(stderr, "%s: the failure sheet could not be made: %s\n",
                 evaluation.Layout().program.c_str(), Printable(error.what()).c_str());
    return {kNothingSaved, false};
  }
}

}  // namespace

int RunEvaluation(const ReportLayout& layout, const RunOptions& options, ProgramRun& run) {
  // A folder that is not there gets no failure sheet: there is no place for it.
  std::error_code ec;
  if (!std::filesystem::is_directory(options.dir, ec)) {
    const std::string dir = Printable(TextAsUtf8(options.dir.native()));
    const char* program = layout.program.c_str();
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      std::fprintf(stderr, "%s: the evaluation folder %s cannot be opened: %s\n", program,
                   dir.c_str(), ec.message().c_str());
    } else if (std::filesystem::exists(std::filesystem::symlink_status(options.dir, ec))) {
      std::fprintf(stderr, "%s: the evaluation folder %s is not a folder\n", program, dir.c_str());
    } else {
      std::fprintf(stderr, "%s: the evaluation folder %s does not exist\n", program, dir.c_str());
    }
    return kNothingSaved;
  }
  Evaluation evaluation(layout, options);
  // The JSON and the history name each input with its SHA-256.
  evaluation.Folder().HashInputs(options.json_file.has_value() ||
                                 HistoryLocation(options).has_value());
  Cause cause;
  const SheetOutcome outcome = Evaluate(evaluation, run, cause);
  RunEnd end{
      .layout = layout,
      .folder = evaluation.Folder(),
      .decimal_mark = evaluation.Separator().DecSep,
      .canvas = evaluation.Page(),
      .page_png = evaluation.PagePng(),
      .results = run,
      .outcome = {.status = outcome.status,
                  .page_painted = outcome.painted,
                  .failure_message = evaluation.Err().Text(),
                  .cause = outcome.status == kReportSaved ? Cause{} : cause},
      .failures = evaluation.OutputFailures(),
      .warnings = evaluation.Warnings(),
      .identity = IdentityOf(options, evaluation.Folder(), layout.measured_file),
      .verdict_exit = options.verdict_exit,
      .settings = options.settings,
  };
  return WriteExtraOutputs(options, end);
}

int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps) {
  using StepSequence = std::function<void(Evaluation&)>;
  struct StepsOnly : ProgramRun {
    explicit StepsOnly(const StepSequence& steps) : steps_(steps) {}
    void Steps(Evaluation& evaluation) override { steps_(evaluation); }
    const StepSequence& steps_;
  } run(steps);
  return RunEvaluation(layout, options, run);
}

}  // namespace ballplate
