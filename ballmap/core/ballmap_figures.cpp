#include "ballmap_figures.h"

namespace ballplate::ballmap {

history::CheckFigures BallmapFigures(const ErrorAnalysis& analysis) {
  history::CheckFigures figures;
  if (analysis.DevRadMax >= 0) figures.largest_deviation_um = analysis.DevRadMax * 1000;
  if (analysis.MeasFormMaxUm >= 0) figures.largest_form_um = analysis.MeasFormMaxUm;
  return figures;
}

void ForEachSphereResult(const BallmapState& state,
                         const std::function<void(const history::SphereResult&)>& sink) {
  const ErrorAnalysis& a = state.analysis;
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    const auto k = static_cast<size_t>(sphere);
    sink({.sphere = sphere,
          .nominal_x_mm = state.nominal.NomX[k],
          .nominal_y_mm = state.nominal.NomY[k],
          .measured_x_mm = state.measured.MeasX[k],
          .measured_y_mm = state.measured.MeasY[k],
          .form_mm = state.measured.MeasForm[k],
          .dev_x_mm = a.DevX[k],
          .dev_y_mm = a.DevY[k],
          .radial_deviation_mm = a.DevRad[k]});
  }
}

}  // namespace ballplate::ballmap
