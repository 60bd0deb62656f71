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

namespace ballplate {

// What every step of a run may use: the failure message, the page, the
// folder, the decimal separator, the warnings, the further outputs that
// failed, and the save of the page. A program's sequence of steps gets it
// whole and hands each step only the values that step uses; what a step
// finds it returns, and the program keeps it for the outputs (RunResults).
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
  // Reports warnings as Warn does, but never raises: for those of a step
  // that has failed already.
  void Report(const Warning& warning);
  void Report(const std::vector<Warning>& warnings) {
    for (const Warning& warning : warnings) Report(warning);
  }
  const std::vector<Warning>& Warnings() const { return warnings_; }

  // The success path of the last step: puts the warnings' band above the
  // page when there are any, saves the canvas as the report under ErrText
  // "FEHLER BEIM ABSPEICHERN", then clears ErrText.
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
  // The PNG of the saved page: its maker, which lives as long as the run
  // since its thread works for the file, the file to come, and the canvas's
  // operations when it was saved.
  struct SavedPng {
    std::unique_ptr<PngOnThread> maker;
    std::future<std::string> file;
    size_t ops = 0;
  };

  const ReportLayout& layout_;
  const RunOptions& options_;
  EvalFolder folder_;
  Canvas canvas_;
  ErrText err_text_;
  DecimalSeparator separator_;
  std::vector<OutputFailure> output_failures_;
  std::vector<Warning> warnings_;
  bool saving_report_ = false;
  bool report_saved_ = false;
  SavedPng png_;
};

// A program's run: its steps, and what they found for the outputs.
class ProgramRun : public RunResults {
 public:
  // The steps in order; the last one saves the report (SaveReport).
  virtual void Steps(Evaluation& evaluation) = 0;
};

// Runs GetDecSep and then the program's steps, which end with SaveReport. A
// step that raises an error (or steps that return without saving) leave the
// failure sheet with the current ErrText. Messages go to stderr; the further
// outputs are written last, from what the steps found. Returns the exit
// status: 0 report saved, 1 failure sheet saved, 2 nothing saved, 3 a bitmap
// saved but a further output not.
int RunEvaluation(const ReportLayout& layout, const RunOptions& options, ProgramRun& run);

// The same for steps that leave no results of their own.
using Steps = std::function<void(Evaluation&)>;
int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps);

// Renders the canvas and saves its bitmap as `name` in the folder, a band of
// rows at a time; `also`, when set, gets each band as well.
void SaveBitmap(const EvalFolder& folder, const Canvas& canvas, double dpi, std::string_view name,
                const std::function<void(const Raster& band, int first_row)>& also = {});

}  // namespace ballplate
