// The evaluation run: the state its steps share, the steps in order, the
// failure sheet and the save.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "decimal_separator.h"
#include "err_text.h"
#include "eval_folder.h"
#include "png_file.h"
#include "raster.h"
#include "run_options.h"
#include "run_results.h"
#include "var_file.h"

namespace ballplate {

// The state of one run. A program's sequence of steps gets it whole and
// hands each step only what that step needs: the canvas, values, ErrText.
class Evaluation {
 public:
  Evaluation(const ReportLayout& layout, const RunOptions& options)
      : layout_(layout), options_(options), folder_(options.dir),
        canvas_(layout.width_mm, layout.height_mm) {}

  // The failure message of the running step.
  ErrText& Err() { return err_text_; }
  const ErrText& Err() const { return err_text_; }
  // The report page that every step draws on.
  Canvas& Page() { return canvas_; }
  const Canvas& Page() const { return canvas_; }
  // The input files.
  EvalFolder& Folder() { return folder_; }
  const EvalFolder& Folder() const { return folder_; }

  // DecSep, from GetDecSep at the start of the run.
  const DecimalSeparator& Separator() const { return separator_; }
  void SetSeparator(const DecimalSeparator& separator) { separator_ = separator; }
  // SheetFactor, set by PictureSettings.
  double SheetFactor() const { return sheet_factor_; }
  void SetSheetFactor(double factor) { sheet_factor_ = factor; }
  // The values of VAR.txt, set by ReadVar.
  const VarFile& Var() const { return var_; }
  void SetVar(VarFile var) { var_ = std::move(var); }

  // Where a program's listing goes.
  std::FILE* Listing() const { return options_.listing; }
  // Whether the run's results are asked for (--json) and its summary
  // (--summary); without either, a step need not gather them.
  bool WantsResults() const { return options_.json_file.has_value(); }
  bool WantsSummary() const { return options_.summary; }
  bool WantsCsv() const { return options_.csv_file.has_value(); }
  RunResults& Results() { return results_; }
  const RunResults& Results() const { return results_; }
  // A further output that failed during the steps (the listing); the run
  // goes on, and ends with exit status 3 once the bitmap is saved.
  void NoteOutputFailure(OutputFailure failure) { output_failures_.push_back(std::move(failure)); }
  const std::vector<OutputFailure>& OutputFailures() const { return output_failures_; }

  // Reports input that is valid but suspicious: on stderr at once
  // ("ballmap: warning: MEAS_POS.txt: ..."), and into the JSON and the
  // summary. With --strict it raises EvalError with the warning as the cause
  // instead, so that the running step fails.
  void Warn(const Warning& warning);
  void Warn(const std::optional<Warning>& warning) {
    if (warning) Warn(*warning);
  }
  void Warn(const std::vector<Warning>& warnings) {
    for (const Warning& warning : warnings) Warn(warning);
  }
  const std::vector<Warning>& Warnings() const { return warnings_; }

  // The success path of the last step: saves the canvas as the report under
  // ErrText "FEHLER BEIM ABSPEICHERN", then clears ErrText.
  void SaveReport();
  bool ReportSaved() const { return report_saved_; }
  // Saves the canvas as the bitmap `name` in the folder. With --png the same
  // bands make the page's PNG on a second thread while the bitmap is written.
  void SavePage(std::string_view name);
  // The PNG of the page as last saved, while the canvas is unchanged since;
  // else null. Its get() gives the file, or raises what making it raised.
  std::future<std::string>* PagePng();
  // Whether the report's save was started and did not end: a failure then is
  // the save's, and nothing can be saved.
  bool ReportSaveFailed() const { return saving_report_ && !report_saved_; }

  const ReportLayout& Layout() const { return layout_; }
  const RunOptions& Options() const { return options_; }

 private:
  const ReportLayout& layout_;
  const RunOptions& options_;
  EvalFolder folder_;
  Canvas canvas_;
  ErrText err_text_;
  DecimalSeparator separator_;
  double sheet_factor_ = 0;
  VarFile var_;
  RunResults results_;
  std::vector<OutputFailure> output_failures_;
  std::vector<Warning> warnings_;
  bool saving_report_ = false;
  bool report_saved_ = false;
  // The PNG's maker and its file to come; the maker lives as long as the
  // run, since its thread works for the file.
  std::unique_ptr<PngOnThread> png_maker_;
  std::future<std::string> page_png_;
  size_t page_png_ops_ = 0;  // the canvas's operations when it was saved
};

using Steps = std::function<void(Evaluation&)>;

// Runs GetDecSep and then `steps`, which end with SaveReport. A step that
// raises an error (or steps that return without saving) leave the failure
// sheet with the current ErrText. Messages go to stderr; the further outputs
// are written last. Returns the exit status: 0 report saved, 1 failure sheet
// saved, 2 nothing saved, 3 a bitmap saved but a further output not.
int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps);

// Renders the canvas and saves its bitmap as `name` in the folder, a band of
// rows at a time; `also`, when set, gets each band as well.
void SaveBitmap(const EvalFolder& folder, const Canvas& canvas, double dpi, std::string_view name,
                const std::function<void(const Raster& band, int first_row)>& also = {});

}  // namespace ballplate
