// The evaluation run: the steps in order, the failure sheet, the save.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas.h"
#include "decimal_separator.h"
#include "eval_folder.h"
#include "var_file.h"

namespace ballplate {

// What tells the two programs' frames apart.
struct ReportLayout {
  std::string program;           // name used on stderr
  double width_mm = 0;           // the canvas
  double height_mm = 0;
  Point headline_anchor;         // Lbl_ErrorMsg
  Point message_anchor;          // Lbl_ErrorMsg2
  std::string report_file;       // bitmap of a successful run
  std::string sheet_file;        // bitmap of the failure sheet
  std::string save_failure_message;
};

struct RunOptions {
  std::filesystem::path dir;  // the evaluation folder
  double dpi = 96;
  // Where the recorded drawing operations go as text, if anywhere.
  std::optional<std::filesystem::path> record_file;
  // Where a program's listing goes (platewatch's distance listing).
  std::FILE* listing = stdout;
  // Further outputs besides the bitmap, each written atomically.
  std::optional<std::filesystem::path> json_file;  // results as JSON
  std::optional<std::filesystem::path> pdf_file;   // the page as vector PDF
  std::optional<std::filesystem::path> svg_file;   // the page as SVG
  std::optional<std::filesystem::path> png_file;   // the page as PNG at dpi
  bool summary = false;  // a short human summary on stderr
};

// Exit statuses of a run.
enum ExitStatus : int {
  kReportSaved = 0,
  kSheetSaved = 1,
  kNothingSaved = 2,
  kUsageError = 64,
};

inline constexpr const char* kSaveErrText = "FEHLER BEIM ABSPEICHERN";

// The evaluation state shared by all steps of a run.
class Evaluation {
 public:
  Evaluation(const ReportLayout& report_layout, const RunOptions& run_options)
      : layout(report_layout), options(run_options), folder(run_options.dir),
        canvas(report_layout.width_mm, report_layout.height_mm) {}

  const ReportLayout& layout;
  const RunOptions& options;
  EvalFolder folder;
  Canvas canvas;

  std::string ErrText;          // failure message of the running step
  DecimalSeparator separator;   // DecSep and CommaMark, from GetDecSep
  double SheetFactor = 0;       // set by PictureSettings
  VarFile var;                  // set by ReadVar

  // The program's results for the JSON output, filled by the steps as they
  // compute them (unrounded values next to the texts the page shows).
  nlohmann::json results = nlohmann::json::object();
  // Lines of the human summary (largest deviation, pairs outside the limit).
  std::vector<std::string> summary;

  // The success path of the last step: saves the canvas as the report under
  // ErrText "FEHLER BEIM ABSPEICHERN", then clears ErrText.
  void SaveReport();
  bool ReportSaved() const { return report_saved_; }

 private:
  bool report_saved_ = false;
};

// PictureSettings: stores "GRAPHIK FEHLER", sets SheetFactor to 1.1 and the
// canvas font to Arial, not bold, and the line width to one pixel.
void PictureSettings(Evaluation& evaluation);

using Steps = std::function<void(Evaluation&)>;

// Runs GetDecSep and then `steps`, which end with SaveReport. A step that
// raises an error (or steps that return without saving) leave the failure
// sheet with the current ErrText. Messages go to stderr. Returns the exit
// status.
int RunEvaluation(const ReportLayout& layout, const RunOptions& options, const Steps& steps);

}  // namespace ballplate
