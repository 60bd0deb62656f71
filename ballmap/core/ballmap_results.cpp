/*
 * Writes a Ballmap run's results as JSON and CSV and builds its summary lines, showing only what
 * the run's stage reached. The optional parts, the judged distances and the geometry fit, are
 * written only when they are passed non-null, while the temperature key is written at every stage
 * past kNone. JSON keys are written in alphabetical order at every level. The geometry's lengths
 * are converted from mm to µm in the JSON, while the CSV keeps mm.
 */
#include "ballmap_results.h"

#include "form_plot.h"
#include "number_text.h"

namespace ballplate::ballmap {

namespace {

void WritePoint(JsonWriter& json, double x, double y) {
  json.StartObject();
  json.DoubleField("x", x);
  json.DoubleField("y", y);
  json.EndObject();
}

// Adds the caption and the scale to an object that the caller has opened and will close.
void WriteScale(JsonWriter& json, double um_per_cm, char decimal_mark) {
  json.StringField("caption", ScaleCaption(um_per_cm, decimal_mark));
  json.DoubleField("um_per_report_cm", um_per_cm);
}

// Spheres index their arrays directly, 1 to kSphereCount, so index 0 is never read.
void WriteSphere(JsonWriter& json, const BallmapState& state, BallmapStage stage, int sphere) {
  const auto i = static_cast<size_t>(sphere);
  const bool measured = stage >= BallmapStage::kMeasured;
  const bool analysed = stage >= BallmapStage::kAnalysed;
  const ErrorAnalysis& a = state.analysis;
  json.StartObject();
  if (analysed) {
    json.DoubleField("dev_x_mm", a.DevX[i]);
    json.SingleField("dev_y_mm", a.DevY[i]);
  }
  if (measured) {
    json.DoubleField("form_mm", state.measured.MeasForm[i]);
    json.Key("measured_mm");
    WritePoint(json, state.measured.MeasX[i], state.measured.MeasY[i]);
  }
  json.Key("nominal_mm");
  WritePoint(json, state.nominal.NomX[i], state.nominal.NomY[i]);
  if (analysed) {
    json.DoubleField("radial_deviation_mm", a.DevRad[i]);
  }
  json.IntField("sphere", sphere);
  json.EndObject();
}

// Each fit parameter becomes an object holding its value and its uncertainty.
void WriteParameter(JsonWriter& json, std::string_view key, const FitParameter& parameter) {
  json.Key(key);
  json.StartObject();
  json.DoubleField("uncertainty", parameter.uncertainty);
  json.DoubleField("value", parameter.value);
  json.EndObject();
}

void WriteResiduals(JsonWriter& json, const FitResiduals& residuals) {
  json.StartObject();
  json.IntField("largest_sphere", residuals.largest_sphere);
  // Residuals are held in mm and written in µm, so 0.0015 mm is written as 1.5.
  json.DoubleField("largest_um", 1000 * residuals.largest_mm);
  json.DoubleField("rms_um", 1000 * residuals.rms_mm);
  json.Key("spheres");
  json.StartArray();
  for (const SphereResidual& sphere : residuals.spheres) {
    json.StartObject();
    json.DoubleField("dx_um", 1000 * sphere.dx_mm);
    json.DoubleField("dy_um", 1000 * sphere.dy_mm);
    json.DoubleField("length_um", 1000 * sphere.length_mm);
    json.IntField("sphere", sphere.sphere);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteGeometry(JsonWriter& json, const GeometryFit& fit) {
  json.StartObject();
  json.IntField("degrees_of_freedom", fit.degrees_of_freedom);
  json.Key("model");
  // A fixed description of the fitted model and of the sign of each parameter, kept next to the
  // numbers.
  json.String(
      "MeasX = NomX + tx + sx*x + (g - r)*y, MeasY = NomY + ty + r*x + sy*y (first order of a "
      "scale, shear and rotation); x, y from the nominal centroid; sx, sy > 0: the machine reads "
      "long; g > 0: the angle between the machine's X and Y axes is above 90 degrees; r > 0: "
      "the plate turned counter-clockwise");
  json.Key("nominal_centroid_mm");
  WritePoint(json, fit.centroid_x_mm, fit.centroid_y_mm);
  json.Key("parameters");
  json.StartObject();
  // Rotation and squareness are written both in µrad and, through InArcseconds, in arcseconds; the
  // shifts are converted through InMicrometres.
  WriteParameter(json, "rotation_arcsec", InArcseconds(fit.rotation_urad));
  WriteParameter(json, "rotation_urad", fit.rotation_urad);
  WriteParameter(json, "scale_x_um_per_m", fit.scale_x_um_per_m);
  WriteParameter(json, "scale_y_um_per_m", fit.scale_y_um_per_m);
  WriteParameter(json, "shift_x_um", InMicrometres(fit.shift_x_mm));
  WriteParameter(json, "shift_y_um", InMicrometres(fit.shift_y_mm));
  WriteParameter(json, "squareness_arcsec", InArcseconds(fit.squareness_urad));
  WriteParameter(json, "squareness_urad", fit.squareness_urad);
  json.EndObject();
  json.DoubleField("residual_sd_um", 1000 * fit.residual_sd_mm);
  json.Key("residuals");
  WriteResiduals(json, fit.residuals);
  // The rigid fit's residuals, rotation and shift follow, in the same units as above.
  json.Key("rigid");
  json.StartObject();
  json.Key("residuals");
  WriteResiduals(json, fit.rigid.residuals);
  json.DoubleField("rotation_urad", fit.rigid.rotation_urad);
  json.DoubleField("shift_x_um", 1000 * fit.rigid.shift_x_mm);
  json.DoubleField("shift_y_um", 1000 * fit.rigid.shift_y_mm);
  json.EndObject();
  json.IntField("sphere_count", fit.sphere_count);
  json.EndObject();
}

// The residual of `sphere` in `residuals`, or none.
const SphereResidual* ResidualOf(const FitResiduals& residuals, int sphere) {
  // A linear search that returns null when the fit left `sphere` out.
  for (const SphereResidual& residual : residuals.spheres) {
    if (residual.sphere == sphere) return &residual;
  }
  return nullptr;
}

}  // namespace

void WriteBallmapResults(JsonWriter& json, const BallmapState& state, BallmapStage stage,
                         char decimal_mark, const GeometryFit* geometry,
                         const SphereDistances* distances,
                         const std::optional<PlateTemperature>& temperature) {
  json.StartObject();
  // Before any stage even the optional parts are left out, and the object stays empty.
  if (stage == BallmapStage::kNone) {
    json.EndObject();
    return;
  }
  const bool analysed = stage >= BallmapStage::kAnalysed;
  const ErrorAnalysis& a = state.analysis;
  if (distances != nullptr) {
    json.Key("distances");
    WriteDistances(json, *distances);
  }
  if (analysed) {
    json.Key("form_scale");
    json.StartObject();
    // The form scale comes from the largest form in µm through FormUmPerCm.
    WriteScale(json, FormUmPerCm(a.MeasFormMaxUm), decimal_mark);
    json.EndObject();
  }
  if (geometry != nullptr) {
    json.Key("geometry");
    WriteGeometry(json, *geometry);
  }
  if (analysed) {
    json.Key("largest_deviation");
    json.StartObject();
    json.DoubleField("mm", a.DevRadMax);
    json.IntField("sphere", a.DevRadMaxSphere);
    json.EndObject();
    json.DoubleField("largest_form_um", a.MeasFormMaxUm);
  }
  json.Key("nominal_x_range_mm");
  json.StartObject();
  json.DoubleField("max", state.nominal.NomXMax);
  json.DoubleField("min", state.nominal.NomXMin);
  json.EndObject();
  json.Key("spheres");
  json.StartArray();
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) WriteSphere(json, state, stage, sphere);
  json.EndArray();
  json.Key("temperature");
  // Written at every stage past kNone; WriteTemperature receives the optional as it is.
  WriteTemperature(json, temperature);
  if (analysed) {
    json.Key("vector_scale");
    json.StartObject();
    json.SingleField("canvas_mm_per_mm", a.VecScale);
    // Holds the canvas mm per deviation mm, plus the caption and the µm per report cm.
    WriteScale(json, a.ScaleUm, decimal_mark);
    json.EndObject();
  }
  json.EndObject();
}

void WriteBallmapCsv(CsvWriter& csv, const BallmapState& state, BallmapStage stage,
                     bool geometry_columns, const GeometryFit* geometry) {
  for (const char* column : {"sphere", "nominal_x_mm", "nominal_y_mm", "measured_x_mm",
                             "measured_y_mm", "form_mm", "dev_x_mm", "dev_y_mm",
                             "radial_deviation_mm"}) {
    csv.Text(column);
  }
  // The four residual columns appear whenever they were asked for, even without a fit, so the
  // header doesn't depend on whether the fit succeeded.
  if (geometry_columns) {
    for (const char* column : {"residual_x_mm", "residual_y_mm", "rigid_residual_x_mm",
                               "rigid_residual_y_mm"}) {
      csv.Text(column);
    }
  }
  csv.EndRow();
  // Before any stage the CSV has only its header.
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
      for (int k = 0; k < 3; ++k) csv.Empty();
    }
    if (analysed) {
      csv.Double(state.analysis.DevX[i]);
      csv.Single(state.analysis.DevY[i]);
      csv.Double(state.analysis.DevRad[i]);
    } else {
      for (int k = 0; k < 3; ++k) csv.Empty();
    }
    if (geometry_columns) {
      // The first residual comes from the full fit and the second from the rigid one; each is null
      // when there is no fit or the sphere isn't in it.
      const SphereResidual* six = geometry ? ResidualOf(geometry->residuals, sphere) : nullptr;
      const SphereResidual* rigid =
          geometry ? ResidualOf(geometry->rigid.residuals, sphere) : nullptr;
      for (const SphereResidual* residual : {six, rigid}) {
        if (residual != nullptr) {
          csv.Double(residual->dx_mm);
          csv.Double(residual->dy_mm);
        } else {
          // Two empty cells keep the columns aligned when a residual is missing.
          csv.Empty();
          csv.Empty();
        }
      }
    }
    csv.EndRow();
  }
}

std::vector<std::string> BallmapSummary(const BallmapState& state, char decimal_mark) {
  const ErrorAnalysis& a = state.analysis;
  int form_sphere = 0;
  for (int sphere = 1; sphere <= kSphereCount; ++sphere) {
    // Names the first sphere, from 1 up, whose form in mm times 1000 equals the largest form in µm
    // exactly; with no match the sentence ends without a sphere.
    if (1000 * state.measured.MeasForm[static_cast<size_t>(sphere)] == a.MeasFormMaxUm) {
      form_sphere = sphere;
      break;
    }
  }
  std::string form = "largest form value " + FormatNumber(RoundHalfEven(a.MeasFormMaxUm, 2), decimal_mark) + " µm";
  if (form_sphere != 0) form += " at sphere " + std::to_string(form_sphere);
  // DevRadMax is in mm, so 0.0033 mm gives 3.3 µm, which is then rounded to two places.
  return {"largest deviation " + FormatNumber(RoundHalfEven(1000 * a.DevRadMax, 2), decimal_mark) +
              " µm at sphere " + std::to_string(a.DevRadMaxSphere),
          form};
}

}  // namespace ballplate::ballmap
