/*
 * Collects Ballmap's figures and per-sphere rows for the check history.
 */
#include "ballmap_figures.h"

namespace ballplate::ballmap {

history::CheckFigures BallmapFigures(const ErrorAnalysis& analysis,
                                     const SphereDistances* distances,
                                     const GeometryFit* geometry) {
  history::CheckFigures figures;
  // A negative value leaves the figure empty; otherwise mm become µm, so 0.0033 becomes 3.3.
  if (analysis.DevRadMax >= 0) figures.largest_deviation_um = analysis.DevRadMax * 1000;
  // The form value is already in µm and is copied as it is when it isn't negative.
  if (analysis.MeasFormMaxUm >= 0) figures.largest_form_um = analysis.MeasFormMaxUm;
  // Distance figures are filled only when the distances exist, were judged and have a largest
  // entry.
  if (distances != nullptr && distances->judged && distances->largest) {
    // pair_count stays empty: it counts the pair rows kept with a check,
    // and ballmap keeps sphere rows.
    figures.pairs_outside = static_cast<long>(distances->outside.size());
    figures.utilisation_percent = distances->utilisation_percent;
    FillDecision(figures, distances->rule, distances->decisions);
  }
  if (geometry != nullptr) {
    // Each geometry figure is copied together with its uncertainty, straight from the fit.
    figures.scale_x_um_per_m = geometry->scale_x_um_per_m.value;
    figures.scale_x_uncertainty_um_per_m = geometry->scale_x_um_per_m.uncertainty;
    figures.scale_y_um_per_m = geometry->scale_y_um_per_m.value;
    figures.scale_y_uncertainty_um_per_m = geometry->scale_y_um_per_m.uncertainty;
    figures.squareness_urad = geometry->squareness_urad.value;
    figures.squareness_uncertainty_urad = geometry->squareness_urad.uncertainty;
  }
  return figures;
}

void ForEachSphereResult(const BallmapState& state,
                         const std::function<void(const history::SphereResult&)>& sink) {
  const ErrorAnalysis& a = state.analysis;
  // Sends every sphere from 1 to kSphereCount with all its fields, whatever stage the run reached,
  // indexing each array by the sphere number.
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
