/*
 * Runs Platewatch as a chain of steps and keeps what each returns in data_ for the outputs. Each
 * step names itself in ErrText before it works. Steps runs them in order: picture settings,
 * VAR.txt, NOM.txt, MESSDATA.txt, an optional temperature correction, deviations, verdicts, the
 * chart plan, the plot, annotation and the save. WriteJson, WriteCsv, Summary, Verdict and
 * FillHistory read data_ and decimal_mark_ afterwards, so they see only what the steps reached.
 */
#include "platewatch_steps.h"

#include "check_history.h"
#include "frame_steps.h"
#include "platewatch_annotation.h"
#include "platewatch_figures.h"

namespace ballplate::platewatch {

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
      .measured_file = std::string(kMeasuredDistancesFile),
      .input_names =
          [](const EvalFolder&) {
            // The folder argument is unused: the three input names are the same for every folder.
            return std::vector<std::string>{std::string(kVarFileName),
                                            std::string(kNominalDistancesFile),
                                            std::string(kMeasuredDistancesFile)};
          },
  };
  return layout;
}

NominalDistances ReadNom(ErrText& err_text, EvalFolder& folder, const VarFile& var) {
  err_text.Set("PROBLEM MIT DER NOM.TXT");
  return ParseNominalDistances(kNominalDistancesFile, folder.Read(kNominalDistancesFile),
                               var.CountN, var.ChainMode);
}

MeasuredDistances ReadMessData(ErrText& err_text, EvalFolder& folder,
                               const PairSequence& sequence) {
  err_text.Set("PROBLEM MIT DER MESSDATA.TXT");
  return ParseMeasuredDistances(kMeasuredDistancesFile, folder.Read(kMeasuredDistancesFile),
                                sequence);
}

Deviations ComputeDev(ErrText& err_text, std::FILE* listing, char decimal_mark,
                      const NominalDistances& nominal, const MeasuredDistances& measured,
                      bool keep_nominal, std::string* listing_failure) {
  err_text.Set("FEHLER MIT DER ABWEICHUNG");
  ListingWriter writer(listing, decimal_mark);
  Deviations deviations = ComputeDeviations(nominal, measured, writer, keep_nominal);
  *listing_failure = writer.Finish();
  return deviations;
}

std::string_view ChartStageMessage(ChartStage stage) {
  // Only two stages have their own text; any other stage reports "GRAPHIK FEHLER".
  switch (stage) {
    case ChartStage::kFirstPairMarked:
      return "FEHLER MIT DEM ÜBERWACHUNGSFAKTOR";
    case ChartStage::kAxes:
      return "GRAPHIK FEHLER 2";
  }
  return "GRAPHIK FEHLER";
}

ChartPlan PlanPlot(ErrText& err_text, const VarFile& var, const MeasuredDistances& measured,
                   const Deviations& deviations, double sheet_factor) {
  err_text.Set("GRAPHIK FEHLER");
  return PlanChart(var, measured, deviations, sheet_factor);
}

void Plot(ErrText& err_text, Canvas& canvas, const ChartPlan& plan, const VarFile& var,
          const MeasuredDistances& measured, const Deviations& deviations, char decimal_mark,
          const PairVerdicts* verdicts) {
  DrawMonitoringChart(canvas, plan, var, measured, deviations, decimal_mark,
                      [&](ChartStage stage) { err_text.Set(ChartStageMessage(stage)); });
  // The rings are drawn only when verdicts are given, after the chart so they lie over the
  // crosses.
  if (verdicts != nullptr) RingPairsOutside(canvas, *verdicts, plan.scales);
}

void PlatewatchRun::Steps(Evaluation& evaluation) {
  const RunOptions& options = evaluation.Options();
  const char mark = evaluation.Separator().DecSep;
  decimal_mark_ = mark;
  // Any file output or history location counts as results; these keep the nominal distances and
  // the chart scales.
  const bool results = options.json_file || options.csv_file || HistoryLocation(options);
  ErrText& err_text = evaluation.Err();
  EvalFolder& folder = evaluation.Folder();
  Canvas& canvas = evaluation.Page();

  const double sheet_factor = PictureSettings(err_text, canvas);
  data_.var = ReadVar(err_text, folder, evaluation.Separator(), "PROBLEM MIT DER VAR.TXT");
  const VarFile& var = data_.var;
  // Warnings are taken from the folder after each read, so each read's warnings are reported in
  // step order.
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(ModeKeywordWarning(var));

  NominalDistances nominal = ReadNom(err_text, folder, var);
  // The sequence is copied before nominal is cleared below.
  data_.sequence = nominal.sequence;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(NoPairsWarning(nominal.sequence, var.CountN));
  data_.measured = ReadMessData(err_text, folder, nominal.sequence);
  data_.temperature = PlateTemperatureOf(options);
  // With a plate temperature, the measured distances go through ToTwentyDegrees before the
  // deviations are computed from them.
  if (data_.temperature) ToTwentyDegrees(data_.measured, *data_.temperature);
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(data_.measured.warnings);
  std::string listing_failure;
  data_.deviations = ComputeDev(err_text, options.listing, mark, nominal, data_.measured, results,
                                &listing_failure);
  if (!listing_failure.empty()) {
    evaluation.NoteOutputFailure({"listing", "standard output", listing_failure});
  }
  evaluation.Warn(LargeDeviationWarning(data_.sequence, data_.deviations, mark));
  // The nominal texts are converted now; the chart needs only the rest.
  nominal = {};
  // The verdict against A + L/K, once, for every output that shows it.
  if (results || options.summary || options.annotate || options.verdict_exit) {
    // The condition includes annotate, so the dereferences of data_.verdicts for annotation below
    // always find a value.
    data_.verdicts = JudgePairs(data_.sequence, data_.measured, data_.deviations,
                                PermittedLimitsOf(var), DecisionRule{options.uncertainty});
  }
  const ChartPlan plan = PlanPlot(err_text, var, data_.measured, data_.deviations, sheet_factor);
  // The scales are kept only for the result outputs.
  if (results) data_.chart = plan.scales;
  Plot(err_text, canvas, plan, var, data_.measured, data_.deviations, mark,
       options.annotate ? &*data_.verdicts : nullptr);
  if (options.annotate) {
    AnnotatePage(canvas, options, evaluation.Layout(), folder,
                 PlatewatchFooter(plan, *data_.verdicts, mark));
  }
  evaluation.SaveReport();
}

void PlatewatchRun::WriteJson(JsonWriter& json) const {
  WritePlatewatchResults(json, data_, decimal_mark_);
}

void PlatewatchRun::WriteCsv(CsvWriter& csv) const { WritePlatewatchCsv(csv, data_); }

std::vector<std::string> PlatewatchRun::Summary() const {
  // Without verdicts the summary is empty.
  if (!data_.verdicts) return {};
  return PlatewatchSummary(*data_.verdicts, decimal_mark_);
}

std::optional<Decision> PlatewatchRun::Verdict() const {
  // No decision is reported when the pairs were not judged or no verdict could be reached.
  if (!data_.verdicts || !data_.verdicts->HasVerdict()) return std::nullopt;
  return data_.verdicts->decisions.Verdict();
}

void PlatewatchRun::FillHistory(history::CheckRecord& record) const {
  record.figures = PlatewatchFigures(data_);
  if (data_.verdicts && data_.verdicts->HasVerdict()) {
    FillDecision(record.figures, data_.verdicts->rule, data_.verdicts->decisions);
  }
  // The pairs are streamed from data_ only when the record calls the sink, so the run object must
  // still exist then.
  record.pairs = [this](const std::function<void(const history::PairResult&)>& sink) {
    ForEachPairResult(data_, sink);
  };
}

}  // namespace ballplate::platewatch
