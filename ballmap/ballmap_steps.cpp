#include "ballmap_steps.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "eval_error.h"

#include "ballmap_annotation.h"
#include "ballmap_figures.h"
#include "ballmap_results.h"
#include "check_history.h"
#include "canvas.h"
#include "geometry_fit.h"
#include "geometry_page.h"
#include "sphere_fields.h"
#include "form_plot.h"
#include "frame_steps.h"
#include "vector_plot.h"

namespace ballplate::ballmap {

namespace {

// VAR.txt, the nominal sphere file that its line 16 names (when VAR.txt can
// be read) and MEAS_POS.txt.
std::vector<std::string> BallmapInputNames(const EvalFolder& folder) {
  std::vector<std::string> names{std::string(kVarFileName), std::string(kMeasuredPositionsFile)};
  try {
    EvalFolder reader(folder.Dir());
    const VarFile var = ParseVarFile(kVarFileName, reader.Read(kVarFileName), DecimalSeparator{});
    names.push_back(NominalFileName(var.NomFileName));
  } catch (const EvalError&) {
    // The run itself reports what is wrong with VAR.txt.
  }
  return names;
}

}  // namespace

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
      .measured_file = std::string(kMeasuredPositionsFile),
      .input_names = BallmapInputNames,
      .has_geometry = true,
  };
  return layout;
}

NominalSpheres ReadNom(ErrText& err_text, EvalFolder& folder, std::string_view nom_file_name,
                       const DecimalSeparator& separator) {
  const std::string name = NominalFileName(nom_file_name);
  err_text.Set("FEHLER MIT DER " + name);
  return ParseNominalSpheres(name, folder.Read(name), separator);
}

SphereMap PlotSpheres(ErrText& err_text, Canvas& canvas, const NominalSpheres& nominal,
                      double sheet_factor, float pi) {
  err_text.Set("FEHLER BEI ZEICHEN DER KUGELN");
  SphereMap map = MapFor(nominal, sheet_factor);
  canvas.Clear();
  DrawSphereSymbols(canvas, map, nominal, pi);
  return map;
}

MeasuredPositions ReadMeasData(ErrText& err_text, EvalFolder& folder,
                               const DecimalSeparator& separator) {
  err_text.Set("FEHLER MIT DER MEAS_POS.TXT");
  return ParseMeasuredPositions(kMeasuredPositionsFile, folder.Read(kMeasuredPositionsFile),
                                separator);
}

ErrorAnalysis ComputeDev(ErrText& err_text, Canvas& canvas, const SphereMap& map,
                         const NominalSpheres& nominal, const MeasuredPositions& measured,
                         std::string_view mon_factor, double sheet_factor, char decimal_mark) {
  err_text.Set("FEHLER BEI BERECHNUNG DER FEHLERANALYSE");
  ErrorAnalysis analysis = AnalyseErrors(nominal, measured, mon_factor, sheet_factor);
  DrawDeviationVectors(canvas, map, nominal, analysis, decimal_mark);
  return analysis;
}

void PlotForm(Evaluation& evaluation, const BallmapState& state) {
  evaluation.Err().Set("FEHLER BEI ZEICHEN DER KUGELFORM");
  DrawFormChart(evaluation.Page(), state.map, state.nominal, state.measured, state.analysis,
                evaluation.SheetFactor(), evaluation.Separator().DecSep);
  if (std::optional<std::string> off = FirstOffPage(evaluation.Page())) {
    evaluation.Warn(Warning{"off-page", NominalFileName(evaluation.Var().NomFileName), 0,
                            "the drawing leaves the page (" + *off +
                                "): the nominal centres lie far from where the map expects them"});
  }
  AnnotatePage(evaluation, BallmapFooter(state, evaluation.Separator().DecSep));
  evaluation.SaveReport();
}

std::optional<GeometryFit> FitGeometry(Evaluation& evaluation, const BallmapState& state) {
  const int spheres = std::min(state.nominal.spheres_given, state.measured.spheres_given);
  GeometryFitOutcome outcome = FitPlateGeometry(state.nominal, state.measured, spheres);
  if (const auto* refusal = std::get_if<GeometryFitRefusal>(&outcome)) {
    // The fit is an addition: the run goes on without it.
    std::fprintf(stderr, "%s: the plate's geometry is not fitted: %s\n",
                 evaluation.Layout().program.c_str(), Printable(refusal->message).c_str());
    return std::nullopt;
  }
  GeometryFit fit = std::get<GeometryFit>(outcome);
  if (evaluation.Options().geometry_page) {
    Canvas page(kGeometryPageWidth, kGeometryPageHeight);
    DrawGeometryPage(page, state.nominal, fit, evaluation.Separator().DecSep);
    evaluation.Results().second_page = std::move(page);
  }
  return fit;
}

void RunBallmapSteps(Evaluation& evaluation) {
  // The state outlives the steps: the outputs written after them read it.
  struct Run {
    BallmapState state;
    BallmapStage stage = BallmapStage::kNone;
    std::optional<GeometryFit> geometry;
  };
  auto run = std::make_shared<Run>();
  BallmapState& state = run->state;
  const char mark = evaluation.Separator().DecSep;
  const bool geometry = evaluation.Options().geometry;
  if (evaluation.WantsResults()) {
    evaluation.Results().write_json = [run, mark](JsonWriter& json) {
      WriteBallmapResults(json, run->state, run->stage, mark,
                          run->geometry ? &*run->geometry : nullptr);
    };
  }
  if (evaluation.WantsCsv()) {
    evaluation.Results().write_csv = [run, geometry](CsvWriter& csv) {
      WriteBallmapCsv(csv, run->state, run->stage, geometry,
                      run->geometry ? &*run->geometry : nullptr);
    };
  }
  if (HistoryLocation(evaluation.Options())) {
    evaluation.Results().fill_history = [run](history::CheckRecord& record) {
      record.figures = BallmapFigures(run->state.analysis);
      record.spheres = [run](const std::function<void(const history::SphereResult&)>& sink) {
        ForEachSphereResult(run->state, sink);
      };
    };
  }
  ErrText& err_text = evaluation.Err();
  Canvas& canvas = evaluation.Page();
  EvalFolder& folder = evaluation.Folder();

  PictureSettings(evaluation);
  ReadVar(evaluation, "FEHLER MIT DER VAR.TXT");
  const DecimalSeparator& separator = evaluation.Separator();
  const double sheet_factor = evaluation.SheetFactor();
  state.nominal = ReadNom(err_text, folder, evaluation.Var().NomFileName, separator);
  run->stage = BallmapStage::kNominal;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(MissingSpheresWarning(NominalFileName(evaluation.Var().NomFileName),
                                        state.nominal.spheres_given,
                                        "drawn at X 0, Y 0 on the map"));
  state.map = PlotSpheres(err_text, canvas, state.nominal, sheet_factor, state.PiValue);
  state.measured = ReadMeasData(err_text, folder, separator);
  run->stage = BallmapStage::kMeasured;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(MissingSpheresWarning(kMeasuredPositionsFile, state.measured.spheres_given,
                                        "taken as measured at X 0, Y 0 with form 0"));
  if (geometry) run->geometry = FitGeometry(evaluation, state);
  state.analysis = ComputeDev(err_text, canvas, state.map, state.nominal, state.measured,
                              evaluation.Var().MonFactor, sheet_factor, separator.DecSep);
  run->stage = BallmapStage::kAnalysed;
  evaluation.Warn(LargeDeviationWarning(state.analysis, separator.DecSep));
  evaluation.Results().summary = BallmapSummary(state, separator.DecSep);
  if (run->geometry) {
    for (std::string& line : GeometrySummary(*run->geometry, separator.DecSep)) {
      evaluation.Results().summary.push_back(std::move(line));
    }
  }
  PlotForm(evaluation, state);
}

}  // namespace ballplate::ballmap
