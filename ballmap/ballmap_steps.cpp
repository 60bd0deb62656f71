/*
 * Runs Ballmap as a ProgramRun: BallmapRun::Steps calls the step functions in order, and each step
 * first sets ErrText to name itself, then reads, computes or draws. Steps keeps what each step
 * returns in BallmapRun's members and moves stage_ forward as it goes. The const outputs (JSON,
 * CSV, summary, second page, verdict and history) therefore show only as much as the run reached.
 * The layout also lists the input files, reading VAR.txt early only to learn the nominal file's
 * name.
 */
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
#include "canvas.h"
#include "check_identity.h"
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
  // VAR.txt and MEAS_POS.txt are always listed; the nominal file is added only when VAR.txt
  // parses.
  std::vector<std::string> names{std::string(kVarFileName), std::string(kMeasuredPositionsFile)};
  try {
    // A separate EvalFolder on the same directory does the reading, since `folder` is only
    // available as const here.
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
  // Built once on the first call and shared by every later caller.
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
  // ErrText is set before the read, so a failure while reading or parsing is reported under this
  // file's name.
  err_text.Set("FEHLER MIT DER " + name);
  return ParseNominalSpheres(name, folder.Read(name), separator);
}

SphereMap PlotSpheres(ErrText& err_text, Canvas& canvas, const NominalSpheres& nominal,
                      double sheet_factor, float pi) {
  err_text.Set("FEHLER BEI ZEICHEN DER KUGELN");
  SphereMap map = MapFor(nominal, sheet_factor);
  // Clearing here makes the sphere symbols the first drawing on the page; the vector plot and the
  // form chart are drawn over them later.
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

std::optional<Warning> PlotForm(ErrText& err_text, Canvas& canvas, const BallmapState& state,
                                double sheet_factor, char decimal_mark,
                                const std::string& nominal_file) {
  err_text.Set("FEHLER BEI ZEICHEN DER KUGELFORM");
  DrawFormChart(canvas, state.map, state.nominal, state.measured, state.analysis, sheet_factor,
                decimal_mark);
  if (std::optional<std::string> off = FirstOffPage(canvas)) {
    return Warning{"off-page", nominal_file, 0,
                   "the drawing leaves the page (" + *off +
                       "): the nominal centres lie far from where the map expects them"};
  }
  return std::nullopt;
}

std::optional<GeometryFit> FitGeometry(const BallmapState& state, const std::string& program) {
  // Only spheres present in both files take part: with 25 nominal and 20 measured spheres, the fit
  // uses 20.
  const int spheres = std::min(state.nominal.spheres_given, state.measured.spheres_given);
  GeometryFitOutcome outcome = FitPlateGeometry(state.nominal, state.measured, spheres);
  if (const auto* refusal = std::get_if<GeometryFitRefusal>(&outcome)) {
    // The fit is an addition: the run goes on without it.
    std::fprintf(stderr, "%s: the plate's geometry is not fitted: %s\n", program.c_str(),
                 Printable(refusal->message).c_str());
    return std::nullopt;
  }
  return std::get<GeometryFit>(outcome);
}

void BallmapRun::Steps(Evaluation& evaluation) {
  const RunOptions& options = evaluation.Options();
  const DecimalSeparator& separator = evaluation.Separator();
  const char mark = separator.DecSep;
  // Kept before any step runs, so outputs written after an early stop still use the run's decimal
  // mark.
  decimal_mark_ = mark;
  geometry_asked_ = options.geometry;
  ErrText& err_text = evaluation.Err();
  Canvas& canvas = evaluation.Page();
  EvalFolder& folder = evaluation.Folder();
  BallmapState& state = state_;

  const double sheet_factor = PictureSettings(err_text, canvas);
  const VarFile var = ReadVar(err_text, folder, separator, "FEHLER MIT DER VAR.TXT");
  // Warnings are taken from the folder right after each read, so each batch follows the file that
  // raised it.
  evaluation.Warn(folder.TakeWarnings());
  const std::string nominal_file = NominalFileName(var.NomFileName);
  state.nominal = ReadNom(err_text, folder, var.NomFileName, separator);
  // stage_ moves only after a step has returned its data, so the outputs never read a part that
  // wasn't filled.
  stage_ = BallmapStage::kNominal;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(MissingSpheresWarning(nominal_file, state.nominal.spheres_given,
                                        "drawn at X 0, Y 0 on the map"));
  state.map = PlotSpheres(err_text, canvas, state.nominal, sheet_factor, state.PiValue);
  state.measured = ReadMeasData(err_text, folder, separator);
  temperature_ = PlateTemperatureOf(options);
  // ToTwentyDegrees changes the measured positions before stage_ reaches kMeasured, so the
  // geometry fit, the analysis and every output use the changed positions.
  if (temperature_) ToTwentyDegrees(state.measured, *temperature_);
  stage_ = BallmapStage::kMeasured;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(MissingSpheresWarning(kMeasuredPositionsFile, state.measured.spheres_given,
                                        "taken as measured at X 0, Y 0 with form 0"));
  if (options.geometry) {
    geometry_ = FitGeometry(state, evaluation.Layout().program);
    // The geometry page is drawn only when the fit succeeded and --geometry-page asked for it; its
    // header uses the layout's program and measured file.
    if (geometry_ && options.geometry_page) {
      geometry_page_.emplace(kGeometryPageWidth, kGeometryPageHeight);
      const ReportLayout& layout = evaluation.Layout();
      DrawGeometryPage(*geometry_page_, state.nominal, *geometry_,
                       HeaderOf(options, folder, layout.program, layout.measured_file), mark);
    }
  }
  state.analysis = ComputeDev(err_text, canvas, state.map, state.nominal, state.measured,
                              var.MonFactor, sheet_factor, mark);
  stage_ = BallmapStage::kAnalysed;
  evaluation.Warn(LargeDeviationWarning(state.analysis, mark));
  // Distances are judged over the spheres both files give, against the A and K values from VAR.txt
  // and the decision rule built from the uncertainty option.
  distances_ = JudgeDistances(state.nominal, state.measured,
                              std::min(state.nominal.spheres_given, state.measured.spheres_given),
                              var.MpeAIfNumber(), var.MpeKIfNumber(),
                              DecisionRule{options.uncertainty});
  // From here on Summary returns lines; before this point it returns none.
  summarised_ = true;
  evaluation.Warn(PlotForm(err_text, canvas, state, sheet_factor, mark, nominal_file));
  // distances_ always holds a value by this point, since it was set a few lines above.
  AnnotatePage(canvas, options, evaluation.Layout(), folder,
               BallmapFooter(state, *distances_, mark));
  // Saving comes last, after every drawing and the annotation are on the page.
  evaluation.SaveReport();
}

void BallmapRun::WriteJson(JsonWriter& json) const {
  // The optional members are passed as pointers, which are null when a member is absent.
  WriteBallmapResults(json, state_, stage_, decimal_mark_, geometry_ ? &*geometry_ : nullptr,
                      distances_ ? &*distances_ : nullptr, temperature_);
}

void BallmapRun::WriteCsv(CsvWriter& csv) const {
  WriteBallmapCsv(csv, state_, stage_, geometry_asked_, geometry_ ? &*geometry_ : nullptr);
}

std::vector<std::string> BallmapRun::Summary() const {
  // Returns nothing until Steps got through the analysis and its warnings.
  if (!summarised_) return {};
  std::vector<std::string> lines = BallmapSummary(state_, decimal_mark_);
  if (distances_) {
    lines.push_back(DistancesLine(*distances_, decimal_mark_));
    // The verdict line follows only when the distances were judged.
    if (distances_->judged) lines.push_back(VerdictLine(distances_->rule, distances_->decisions));
  }
  if (geometry_) {
    for (std::string& line : GeometrySummary(*geometry_, decimal_mark_)) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

const Canvas* BallmapRun::SecondPage() const {
  // Non-null only when a geometry page was drawn.
  return geometry_page_ ? &*geometry_page_ : nullptr;
}

std::optional<Decision> BallmapRun::Verdict() const {
  if (!distances_ || !distances_->judged) return std::nullopt;
  return distances_->decisions.Verdict();
}

void BallmapRun::FillHistory(history::CheckRecord& record) const {
  record.figures = BallmapFigures(state_.analysis, distances_ ? &*distances_ : nullptr,
                                  geometry_ ? &*geometry_ : nullptr);
  // The lambda captures this, so record.spheres must not be called after this BallmapRun is gone.
  record.spheres = [this](const std::function<void(const history::SphereResult&)>& sink) {
    ForEachSphereResult(state_, sink);
  };
}

}  // namespace ballplate::ballmap
