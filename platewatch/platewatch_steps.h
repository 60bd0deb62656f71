// Platewatch's steps and their order. Each step names itself in ErrText, then
// reads, computes or draws with the module of the core that does it, and
// returns what it found; the steps take only what they use.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "canvas.h"
#include "deviations.h"
#include "err_text.h"
#include "eval_folder.h"
#include "evaluation_run.h"
#include "measured_distances.h"
#include "monitoring_plot.h"
#include "nominal_distances.h"
#include "platewatch_results.h"
#include "var_file.h"

namespace ballplate::platewatch {

const ReportLayout& PlatewatchLayout();

// ReadNom: stores "PROBLEM MIT DER NOM.TXT" in ErrText, then reads NOM.txt
// for CountN and the mode of VAR.txt.
NominalDistances ReadNom(ErrText& err_text, EvalFolder& folder, const VarFile& var);

// ReadMessData: stores "PROBLEM MIT DER MESSDATA.TXT" in ErrText, then reads
// MESSDATA.txt along the sequence.
MeasuredDistances ReadMessData(ErrText& err_text, EvalFolder& folder,
                               const PairSequence& sequence);

// ComputeDev: stores "FEHLER MIT DER ABWEICHUNG" in ErrText, computes the
// deviations and writes the listing to `listing`; the nominal distances are
// kept when `keep_nominal` is set. A listing that cannot be written does not
// stop the run: its cause is left in `listing_failure`.
Deviations ComputeDev(ErrText& err_text, std::FILE* listing, char decimal_mark,
                      const NominalDistances& nominal, const MeasuredDistances& measured,
                      bool keep_nominal, std::string* listing_failure);

// The failure message of the chart's later stages.
std::string_view ChartStageMessage(ChartStage stage);

// Plot, first: stores "GRAPHIK FEHLER" in ErrText, reads A and K and
// computes the chart's scales.
ChartPlan PlanPlot(ErrText& err_text, const VarFile& var, const MeasuredDistances& measured,
                   const Deviations& deviations, double sheet_factor);

// Plot, then: draws the planned chart with its later stages, each naming
// itself in ErrText; with `verdicts` (--annotate) rings the pairs outside
// A + L/K.
void Plot(ErrText& err_text, Canvas& canvas, const ChartPlan& plan, const VarFile& var,
          const MeasuredDistances& measured, const Deviations& deviations, char decimal_mark,
          const PairVerdicts* verdicts);

// A Platewatch run: the steps in order, the last of which saves the report,
// and what they returned, as far as they got, for the outputs.
class PlatewatchRun : public ProgramRun {
 public:
  void Steps(Evaluation& evaluation) override;

  void WriteJson(JsonWriter& json) const override;
  void WriteCsv(CsvWriter& csv) const override;
  std::vector<std::string> Summary() const override;
  std::optional<Decision> Verdict() const override;
  void FillHistory(history::CheckRecord& record) const override;

 private:
  PlatewatchData data_;
  char decimal_mark_ = '.';
};

}  // namespace ballplate::platewatch
