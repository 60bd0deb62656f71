// Ballmap's steps and their order. Each step names itself in ErrText, then
// reads, computes or draws with the module that does it; the steps take only
// what they use.
#pragma once

#include <optional>
#include <string_view>

#include "ballmap_state.h"
#include "geometry_fit.h"
#include "canvas.h"
#include "decimal_separator.h"
#include "err_text.h"
#include "eval_folder.h"
#include "evaluation_run.h"

namespace ballplate::ballmap {

const ReportLayout& BallmapLayout();

// ReadNom: stores "FEHLER MIT DER <name>.TXT" in ErrText, then reads the
// nominal sphere file that line 16 of VAR.txt (`nom_file_name`) names.
NominalSpheres ReadNom(ErrText& err_text, EvalFolder& folder, std::string_view nom_file_name,
                       const DecimalSeparator& separator);

// PlotSpheres: stores "FEHLER BEI ZEICHEN DER KUGELN" in ErrText, clears the
// canvas and draws the symbols. `pi` is PiValue, pi in single precision.
SphereMap PlotSpheres(ErrText& err_text, Canvas& canvas, const NominalSpheres& nominal,
                      double sheet_factor, float pi);

// ReadMeasData: stores "FEHLER MIT DER MEAS_POS.TXT" in ErrText, then reads
// MEAS_POS.txt.
MeasuredPositions ReadMeasData(ErrText& err_text, EvalFolder& folder,
                               const DecimalSeparator& separator);

// ComputeDev: stores "FEHLER BEI BERECHNUNG DER FEHLERANALYSE" in ErrText,
// computes the analysis with the vector length `mon_factor` (line 21 of
// VAR.txt) and draws the vector plot.
ErrorAnalysis ComputeDev(ErrText& err_text, Canvas& canvas, const SphereMap& map,
                         const NominalSpheres& nominal, const MeasuredPositions& measured,
                         std::string_view mon_factor, double sheet_factor, char decimal_mark);

// PlotForm: stores "FEHLER BEI ZEICHEN DER KUGELFORM" in ErrText, draws the
// form chart and saves the report.
void PlotForm(Evaluation& evaluation, const BallmapState& state);

// The plate's geometry fitted to the spheres both files give; with
// --geometry-page its page drawn for the outputs. Data that cannot be fitted
// give a message on stderr and no fit; the run goes on as without it.
std::optional<GeometryFit> FitGeometry(Evaluation& evaluation, const BallmapState& state);

// The steps of a Ballmap run, in order; the last one saves the report. The
// results for --json and --summary are gathered as the steps go.
void RunBallmapSteps(Evaluation& evaluation);

}  // namespace ballplate::ballmap
