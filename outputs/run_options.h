// What a run is asked to do, and how it ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "decision_rule.h"
#include "eval_folder.h"
#include "warning.h"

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
  // The file whose modification time is the check's time when no
  // --measured-at is given (MEAS_POS.txt, MESSDATA.txt).
  std::string measured_file;
  // The names of the input files a run in `folder` reads, as far as they can
  // be known before it: outputs must not name them.
  std::function<std::vector<std::string>(const EvalFolder& folder)> input_names;
  // Whether the program fits the plate's geometry (--geometry).
  bool has_geometry = false;
};

// The resolutions a page may be asked for (--dpi).
inline constexpr int kMinDpi = 10;
inline constexpr int kMaxDpi = 1200;

// Where a setting of the lab's configuration came from: "command line",
// "environment BALLPLATE_MACHINE", or a configuration file's path.
struct SettingSource {
  std::string key;  // as the configuration file names it ("uncertainty")
  std::string source;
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
  std::optional<std::filesystem::path> csv_file;   // one row per sphere or pair
  bool summary = false;  // a short human summary on stderr
  bool strict = false;   // a warning fails the run
  // Ballmap: the plate's geometry fit in the JSON, summary and CSV, and its
  // page (.png, .svg or .pdf by the name's ending).
  bool geometry = false;
  std::optional<std::filesystem::path> geometry_page;
  // The check's identity: on the page with --annotate, and in the history.
  bool annotate = false;
  std::optional<std::string> machine;      // --machine NAME
  std::optional<std::string> plate;        // --plate ID
  std::optional<std::string> measured_at;  // --measured-at TIME (ISO 8601)
  // Where the check is recorded (--history DB): an SQLite file or a
  // postgresql:// URI.
  std::optional<std::string> history;
  // The decision rule's expanded uncertainty (--uncertainty); none: the
  // simple acceptance rule.
  std::optional<LengthUncertainty> uncertainty;
  // Exit kDoesNotConform or kInconclusive when the report's verdict says so.
  bool verdict_exit = false;
  // The plate's expansion coefficient in µm/(m·K) and its temperature in °C:
  // with both, measured lengths and positions are taken back to 20 °C.
  std::optional<double> plate_cte;
  std::optional<double> plate_temperature;
  // Where each setting came from, for the settings the lab's configuration
  // knows; in the order of its keys.
  std::vector<SettingSource> settings;
};

// Exit statuses of a run.
enum ExitStatus : int {
  kReportSaved = 0,
  kSheetSaved = 1,
  kNothingSaved = 2,
  kFurtherOutputFailed = 3,  // the bitmap is saved, another output is not
  kDoesNotConform = 4,       // with --verdict-exit: the report is saved
  kInconclusive = 5,         // with --verdict-exit: the report is saved
  kUsageError = 64,
};

// An output besides the bitmap that could not be written.
struct OutputFailure {
  std::string option;  // "--json", or "listing" for the listing on stdout
  std::string path;
  std::string cause;
};

}  // namespace ballplate
