/*
 * Describes Ballmap's page and runs its steps on one Evaluation in a fixed order, since each step
 * reads what an earlier one left in a local BallmapState: the nominal spheres feed the sphere map,
 * and the nominal spheres, the map and the measured positions feed the deviation analysis and the
 * form chart.
 */
#include "ballmap_report.h"

#include "ballmap_results.h"
#include "form_plot.h"
#include "vector_plot.h"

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
  BallmapState state;
  const char mark = evaluation.separator.DecSep;
  // Rewrites evaluation.results from the whole state after each stage, so they always show the
  // furthest stage reached.
  auto record = [&](BallmapStage stage) {
    evaluation.results = BallmapResults(state, stage, mark);
  };
  PictureSettings(evaluation);
  ReadVar(evaluation, "FEHLER MIT DER VAR.TXT");
  state.nominal = ReadNom(evaluation);
  record(BallmapStage::kNominal);
  state.map = PlotSpheres(evaluation, state.nominal, state.PiValue);
  state.measured = ReadMeasData(evaluation);
  record(BallmapStage::kMeasured);
  state.analysis = ComputeDev(evaluation, state.nominal, state.measured, state.map);
  record(BallmapStage::kAnalysed);
  evaluation.summary = BallmapSummary(state, mark);
  PlotForm(evaluation, state.map, state.nominal, state.measured, state.analysis);
}

}  // namespace ballplate
