#include "ballmap_report.h"

namespace ballplate {

const ReportLayout& BallmapLayout() {
  static const ReportLayout layout{
      .program = "ballmap",
      .width_mm = 163.78,
      .height_mm = 207.70,
      .headline_anchor = {29.63, 71.97},
      .message_anchor = {10.58, 118.53},
      .report_file = "FehlerAnalyse.bmp",
      .sheet_file = "FehlerAnalyse.bmp",
      .save_failure_message = "FEHLER BEIM ABSPEICHERN DER FEHLERANALYSE.BMP",
  };
  return layout;
}

void RunBallmapSteps(Evaluation& evaluation) {
  PictureSettings(evaluation);
  ReadVar(evaluation, "FEHLER MIT DER VAR.TXT");
}

}  // namespace ballplate
