#include "ballmap_results.h"

#include "form_plot.h"
#include "number_text.h"

namespace ballplate::ballmap {

nlohmann::json BallmapResults(const BallmapState& state, BallmapStage stage, char decimal_mark) {
  nlohmann::json results = nlohmann::json::object();
  if (stage == BallmapStage::kNone) return results;
  const bool measured = stage >= BallmapStage::kMeasured;
  const bool analysed = stage >= BallmapStage::kAnalysed;
  nlohmann::json spheres = nlohmann::json::array();
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    const auto i = static_cast<size_t>(sphere);
    nlohmann::json entry = {
        {"sphere", sphere},
        {"nominal_mm", {{"x", state.nominal.NomX[i]}, {"y", state.nominal.NomY[i]}}},
    };
    if (measured) {
      entry["measured_mm"] = {{"x", state.measured.MeasX[i]}, {"y", state.measured.MeasY[i]}};
      entry["form_mm"] = state.measured.MeasForm[i];
    }
    if (analysed) {
      const ErrorAnalysis& a = state.analysis;
      entry["dev_x_mm"] = a.DevX[i];
      entry["dev_y_mm"] = a.DevY[i];
      entry["radial_deviation_mm"] = a.DevRad[i];
    }
    spheres.push_back(entry);
  }
  results["spheres"] = spheres;
  results["nominal_x_range_mm"] = {{"min", state.nominal.NomXMin}, {"max", state.nominal.NomXMax}};
  if (analysed) {
    const ErrorAnalysis& a = state.analysis;
    const double form_scale = FormUmPerCm(a.MeasFormMaxUm);
    results["largest_deviation"] = {{"mm", a.DevRadMax}, {"sphere", a.DevRadMaxSphere}};
    results["largest_form_um"] = a.MeasFormMaxUm;
    results["vector_scale"] = {{"canvas_mm_per_mm", a.VecScale},
                               {"um_per_report_cm", a.ScaleUm},
                               {"caption", ScaleCaption(a.ScaleUm, decimal_mark)}};
    results["form_scale"] = {{"um_per_report_cm", form_scale},
                             {"caption", ScaleCaption(form_scale, decimal_mark)}};
  }
  return results;
}

std::vector<std::string> BallmapSummary(const BallmapState& state, char decimal_mark) {
  const ErrorAnalysis& a = state.analysis;
  int form_sphere = 0;
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    if (1000 * state.measured.MeasForm[static_cast<size_t>(sphere)] == a.MeasFormMaxUm) {
      form_sphere = sphere;
      break;
    }
  }
  std::string form = "largest form value " + FormatNumber(RoundHalfEven(a.MeasFormMaxUm, 2), decimal_mark) + " µm";
  if (form_sphere != 0) form += " at sphere " + std::to_string(form_sphere);
  return {"largest deviation " + FormatNumber(RoundHalfEven(1000 * a.DevRadMax, 2), decimal_mark) +
              " µm at sphere " + std::to_string(a.DevRadMaxSphere),
          form};
}

}  // namespace ballplate::ballmap
