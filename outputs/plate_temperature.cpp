/*
 * Builds the optional temperature correction from the run's options and writes it into the JSON.
 */
#include "plate_temperature.h"

namespace ballplate {

std::optional<PlateTemperature> PlateTemperatureOf(const RunOptions& options) {
  // Either option alone gives no correction.
  if (!options.plate_temperature || !options.plate_cte) return std::nullopt;
  return PlateTemperature{*options.plate_temperature, *options.plate_cte};
}

void WriteTemperature(JsonWriter& json, const std::optional<PlateTemperature>& temperature) {
  if (!temperature) {
    json.Null();
    return;
  }
  json.StartObject();
  json.DoubleField("cte_um_per_m_k", temperature->cte_um_per_m_k);
  // E.g. 25 °C with alpha 11.5: 1 - 11.5 · 5 · 1e-6 = 0.9999425.
  json.DoubleField("factor", temperature->Factor());
  json.DoubleField("plate_temperature_c", temperature->temperature_c);
  json.DoubleField("reference_c", 20);
  json.EndObject();
}

}  // namespace ballplate
