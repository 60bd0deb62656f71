// Platewatch's steps and their order. Each step names itself in ErrText, then
// reads, computes or draws with the module that does it; the steps take only
// what they use.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "chart_scales.h"
#include "deviations.h"
#include "err_text.h"
#include "eval_folder.h"
#include "evaluation_run.h"
#include "measured_distances.h"
#include "nominal_distances.h"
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

// Plot: stores "GRAPHIK FEHLER" in ErrText, reads A and K, computes the
// chart's scales (kept in `chart` for the results, when given), draws the
// chart with its later stages, with --annotate rings the pairs outside
// A + L/K and adds the bands of the annotated page, and saves the report.
void Plot(Evaluation& evaluation, const PairSequence& sequence, const MeasuredDistances& measured,
          const Deviations& deviations, std::optional<ChartScales>* chart);

// The steps of a Platewatch run, in order; the last one saves the report.
void RunPlatewatchSteps(Evaluation& evaluation);

}  // namespace ballplate::platewatch
