#include "platewatch_report.h"

#include "deviations.h"
#include "measured_distances.h"
#include "monitoring_plot.h"
#include "nominal_distances.h"
#include "platewatch_results.h"

namespace ballplate {

const ReportLayout& PlatewatchLayout() {
  // Both saves write Graphic.bmp, so a failure sheet always replaces an
  // earlier report on a file system that tells case apart.
  static const ReportLayout layout{
      .program = "platewatch",
      .width_mm = 280.19,
      .height_mm = 139.96,
      .headline_anchor = {103.72, 50.80},
      .message_anchor = {103.72, 71.97},
      .report_file = "Graphic.bmp",
      .sheet_file = "Graphic.bmp",
      .save_failure_message = "FEHLER BEIM ABSPEICHERN DER GRAPHIC.BMP",
  };
  return layout;
}

void RunPlatewatchSteps(Evaluation& evaluation) {
  PictureSettings(evaluation);
  ReadVar(evaluation, "PROBLEM MIT DER VAR.TXT");
  platewatch::NominalDistances nominal = platewatch::ReadNom(evaluation);
  platewatch::MeasuredDistances measured = platewatch::ReadMessData(evaluation, nominal.sequence);
  platewatch::Deviations deviations = platewatch::ComputeDev(evaluation, nominal, measured);
  if (evaluation.options.json_file || evaluation.options.summary) {
    evaluation.results = platewatch::PlatewatchResults(evaluation, nominal, measured, deviations);
    evaluation.summary =
        platewatch::PlatewatchSummary(evaluation.results, evaluation.separator.DecSep);
  }
  // The nominal texts are converted now; the chart needs only the rest.
  nominal = {};
  platewatch::Plot(evaluation, measured, deviations);
}

}  // namespace ballplate
