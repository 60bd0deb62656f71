#include "platewatch_steps.h"

#include <memory>
#include <optional>

#include "check_history.h"
#include "frame_steps.h"
#include "monitoring_plot.h"
#include "platewatch_annotation.h"
#include "platewatch_figures.h"
#include "platewatch_results.h"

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

void Plot(Evaluation& evaluation, const PairSequence& sequence, const MeasuredDistances& measured,
          const Deviations& deviations, std::optional<ChartScales>* chart) {
  ErrText& err_text = evaluation.Err();
  const char mark = evaluation.Separator().DecSep;
  err_text.Set("GRAPHIK FEHLER");
  const ChartPlan plan = PlanChart(evaluation.Var(), measured, deviations, evaluation.SheetFactor());
  if (chart != nullptr) *chart = plan.scales;
  DrawMonitoringChart(evaluation.Page(), err_text, plan, evaluation.Var(), measured, deviations,
                      mark);
  if (evaluation.Options().annotate) {
    const std::vector<size_t> outside = PairsOutside(plan, measured, deviations);
    RingPairsOutside(evaluation.Page(), outside);
    AnnotatePage(evaluation, PlatewatchFooter(plan, sequence, deviations, outside, mark));
  }
  evaluation.SaveReport();
}

void RunPlatewatchSteps(Evaluation& evaluation) {
  // The data outlive the steps: the outputs written after them read them.
  auto data = std::make_shared<PlatewatchData>();
  const char mark = evaluation.Separator().DecSep;
  const bool history = HistoryLocation(evaluation.Options()).has_value();
  const bool results = evaluation.WantsResults() || evaluation.WantsCsv() || history;
  if (history) {
    evaluation.Results().fill_history = [data](history::CheckRecord& record) {
      record.figures = PlatewatchFigures(*data);
      record.pairs = [data](const std::function<void(const history::PairResult&)>& sink) {
        ForEachPairResult(*data, sink);
      };
    };
  }
  if (evaluation.WantsResults()) {
    evaluation.Results().write_json = [data, mark](JsonWriter& json) {
      WritePlatewatchResults(json, *data, mark);
    };
  }
  if (evaluation.WantsCsv()) {
    evaluation.Results().write_csv = [data](CsvWriter& csv) { WritePlatewatchCsv(csv, *data); };
  }
  ErrText& err_text = evaluation.Err();
  EvalFolder& folder = evaluation.Folder();
  PictureSettings(evaluation);
  ReadVar(evaluation, "PROBLEM MIT DER VAR.TXT");
  const VarFile& var = evaluation.Var();
  data->var = var;
  evaluation.Warn(ModeKeywordWarning(var));

  NominalDistances nominal = ReadNom(err_text, folder, var);
  data->sequence = nominal.sequence;
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(NoPairsWarning(nominal.sequence, var.CountN));
  data->measured = ReadMessData(err_text, folder, nominal.sequence);
  evaluation.Warn(folder.TakeWarnings());
  evaluation.Warn(data->measured.warnings);
  std::string listing_failure;
  data->deviations = ComputeDev(err_text, evaluation.Listing(), mark, nominal, data->measured,
                                results, &listing_failure);
  if (!listing_failure.empty()) {
    evaluation.NoteOutputFailure({"listing", "standard output", listing_failure});
  }
  evaluation.Warn(LargeDeviationWarning(data->sequence, data->deviations, mark));
  // The nominal texts are converted now; the chart needs only the rest.
  nominal = {};
  if (results || evaluation.WantsSummary()) {
    data->verdicts =
        JudgePairs(data->sequence, data->measured, data->deviations, PermittedLimitsOf(var));
    evaluation.Results().summary = PlatewatchSummary(*data->verdicts, mark);
  }
  Plot(evaluation, data->sequence, data->measured, data->deviations, results ? &data->chart : nullptr);
}

}  // namespace ballplate::platewatch
