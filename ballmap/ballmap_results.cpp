/*
 * Turns a BallmapState into JSON, CSV and a two-line summary, writing only the parts its stage has
 * filled: nominal data always, measured data from kMeasured, deviations and scales from kAnalysed.
 * Spheres are numbered 1 to kSphereCount and used directly as the array index, so index 0 of each
 * per-sphere array is never read. JSON keys are written in alphabetical order at every level.
 */
#include "ballmap_results.h"

#include "form_plot.h"
#include "number_text.h"

namespace ballplate::ballmap {

namespace {

void WritePoint(JsonWriter& json, double x, double y) {
  json.StartObject();
  json.Key("x");
  json.Double(x);
  json.Key("y");
  json.Double(y);
  json.EndObject();
}

void WriteScale(JsonWriter& json, double um_per_cm, char decimal_mark) {
  json.Key("caption");
  json.String(ScaleCaption(um_per_cm, decimal_mark));
  json.Key("um_per_report_cm");
  json.Double(um_per_cm);
}

// Writes one sphere's object with its keys kept alphabetical, so dev_x_mm and dev_y_mm lead and
// sphere closes it.
void WriteSphere(JsonWriter& json, const BallmapState& state, BallmapStage stage, int sphere) {
  const auto i = static_cast<size_t>(sphere);
  const bool measured = stage >= BallmapStage::kMeasured;
  const bool analysed = stage >= BallmapStage::kAnalysed;
  const ErrorAnalysis& a = state.analysis;
  json.StartObject();
  if (analysed) {
    json.Key("dev_x_mm");
    json.Double(a.DevX[i]);
    json.Key("dev_y_mm");
    json.Single(a.DevY[i]);
  }
  if (measured) {
    json.Key("form_mm");
    json.Double(state.measured.MeasForm[i]);
    json.Key("measured_mm");
    WritePoint(json, state.measured.MeasX[i], state.measured.MeasY[i]);
  }
  json.Key("nominal_mm");
  WritePoint(json, state.nominal.NomX[i], state.nominal.NomY[i]);
  if (analysed) {
    json.Key("radial_deviation_mm");
    json.Double(a.DevRad[i]);
  }
  json.Key("sphere");
  json.Int(sphere);
  json.EndObject();
}

}  // namespace

void WriteBallmapResults(JsonWriter& json, const BallmapState& state, BallmapStage stage,
                         char decimal_mark) {
  json.StartObject();
  // Before any stage the results are just an empty object.
  if (stage == BallmapStage::kNone) {
    json.EndObject();
    return;
  }
  const bool analysed = stage >= BallmapStage::kAnalysed;
  const ErrorAnalysis& a = state.analysis;
  if (analysed) {
    json.Key("form_scale");
    json.StartObject();
    // The form scale is derived from the largest form value, in µm, through FormUmPerCm, while the
    // vector scale below comes straight from the analysis.
    WriteScale(json, FormUmPerCm(a.MeasFormMaxUm), decimal_mark);
    json.EndObject();
    json.Key("largest_deviation");
    json.StartObject();
    json.Key("mm");
    json.Double(a.DevRadMax);
    json.Key("sphere");
    json.Int(a.DevRadMaxSphere);
    json.EndObject();
    json.Key("largest_form_um");
    json.Double(a.MeasFormMaxUm);
  }
  json.Key("nominal_x_range_mm");
  json.StartObject();
  json.Key("max");
  json.Double(state.nominal.NomXMax);
  json.Key("min");
  json.Double(state.nominal.NomXMin);
  json.EndObject();
  json.Key("spheres");
  json.StartArray();
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) WriteSphere(json, state, stage, sphere);
  json.EndArray();
  if (analysed) {
    json.Key("vector_scale");
    json.StartObject();
    json.Key("canvas_mm_per_mm");
    json.Single(a.VecScale);
    WriteScale(json, a.ScaleUm, decimal_mark);
    json.EndObject();
  }
  json.EndObject();
}

void WriteBallmapCsv(CsvWriter& csv, const BallmapState& state, BallmapStage stage) {
  // The header always has these nine columns, even when nothing was read.
  for (const char* column : {"sphere", "nominal_x_mm", "nominal_y_mm", "measured_x_mm",
                             "measured_y_mm", "form_mm", "dev_x_mm", "dev_y_mm",
                             "radial_deviation_mm"}) {
    csv.Text(column);
  }
  csv.EndRow();
  if (stage == BallmapStage::kNone) return;
  const bool measured = stage >= BallmapStage::kMeasured;
  const bool analysed = stage >= BallmapStage::kAnalysed;
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    const auto i = static_cast<size_t>(sphere);
    csv.Int(sphere);
    csv.Double(state.nominal.NomX[i]);
    csv.Double(state.nominal.NomY[i]);
    if (measured) {
      csv.Double(state.measured.MeasX[i]);
      csv.Double(state.measured.MeasY[i]);
      csv.Double(state.measured.MeasForm[i]);
    } else {
      // Three empty cells keep the row aligned with the header while the measured positions aren't
      // read yet; the three deviation cells below work the same way.
      for (int k = 0; k < 3; ++k) csv.Empty();
    }
    if (analysed) {
      csv.Double(state.analysis.DevX[i]);
      csv.Single(state.analysis.DevY[i]);
      csv.Double(state.analysis.DevRad[i]);
    } else {
      for (int k = 0; k < 3; ++k) csv.Empty();
    }
    csv.EndRow();
  }
}

std::vector<std::string> BallmapSummary(const BallmapState& state, char decimal_mark) {
  const ErrorAnalysis& a = state.analysis;
  int form_sphere = 0;
  // Names the first sphere, counting from 1, whose form in mm times 1000 equals the largest form
  // in µm exactly; on a tie the lowest number wins, and with no match the form sentence ends
  // without a sphere.
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    if (1000 * state.measured.MeasForm[static_cast<size_t>(sphere)] == a.MeasFormMaxUm) {
      form_sphere = sphere;
      break;
    }
  }
  std::string form = "largest form value " + FormatNumber(RoundHalfEven(a.MeasFormMaxUm, 2), decimal_mark) + " µm";
  if (form_sphere != 0) form += " at sphere " + std::to_string(form_sphere);
  // DevRadMax is in mm, so a largest deviation of 0.0033 mm becomes 3.3 µm before it is rounded to
  // two places.
  return {"largest deviation " + FormatNumber(RoundHalfEven(1000 * a.DevRadMax, 2), decimal_mark) +
              " µm at sphere " + std::to_string(a.DevRadMaxSphere),
          form};
}

}  // namespace ballplate::ballmap
