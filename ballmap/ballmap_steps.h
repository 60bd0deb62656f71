// Ballmap's steps and their order. Each step names itself in ErrText, then
// reads, computes or draws with the module of the core that does it, and
// returns what it found; the steps take only what they use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ballmap_state.h"
#include "plate_temperature.h"
#include "sphere_distances.h"
#include "canvas.h"
#include "decimal_separator.h"
#include "err_text.h"
#include "eval_folder.h"
#include "evaluation_run.h"
#include "geometry_fit.h"
#include "warning.h"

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

// PlotForm: stores "FEHLER BEI ZEICHEN DER KUGELFORM" in ErrText and draws
// the form chart. Returns the warning that the drawing leaves the page, when
// it does (`nominal_file` is the file it names).
std::optional<Warning> PlotForm(ErrText& err_text, Canvas& canvas, const BallmapState& state,
                                double sheet_factor, char decimal_mark,
                                const std::string& nominal_file);

// The plate's geometry fitted to the spheres both files give. Data that
// cannot be fitted give a message on stderr (as `program`) and no fit; the
// run goes on as without it.
std::optional<GeometryFit> FitGeometry(const BallmapState& state, const std::string& program);

// A Ballmap run: the steps in order, the last of which saves the report, and
// what they returned, as far as they got, for the outputs.
class BallmapRun : public ProgramRun {
 public:
  void Steps(Evaluation& evaluation) override;

  void WriteJson(JsonWriter& json) const override;
  void WriteCsv(CsvWriter& csv) const override;
  std::vector<std::string> Summary() const override;
  const Canvas* SecondPage() const override;
  std::optional<Decision> Verdict() const override;
  void FillHistory(history::CheckRecord& record) const override;

 private:
  BallmapState state_;
  BallmapStage stage_ = BallmapStage::kNone;
  bool geometry_asked_ = false;           // --geometry
  std::optional<GeometryFit> geometry_;   // the fit, when asked for and made
  std::optional<Canvas> geometry_page_;   // its page, with --geometry-page
  std::optional<SphereDistances> distances_;  // once analysed
  std::optional<PlateTemperature> temperature_;
  bool summarised_ = false;  // the analysis and its warnings are through
  char decimal_mark_ = '.';
};

}  // namespace ballplate::ballmap
